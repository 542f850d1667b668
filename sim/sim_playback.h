/* Playback (sim/sim_playback.cpp): each exported PLX function and bus entry
 * point asks sim_playing() first, and in playback goes to its sim_play_
 * twin, which takes the answer from the calling thread's script and lets
 * the model (sim_model_*, the functions as they are without playback) keep
 * the system's objects, mappings and notifications. */
#ifndef PLXSIM_SIM_PLAYBACK_H
#define PLXSIM_SIM_PLAYBACK_H

#include <atomic>
#include <cstdint>

#include "plx/plx_api.h"

extern std::atomic<int> sim_playback_on;

static inline bool sim_playing() { return sim_playback_on.load(std::memory_order_acquire) != 0; }

PLX_STATUS sim_model_api_version(uint8_t *major, uint8_t *minor, uint8_t *revision);
PLX_STATUS sim_model_device_find(PLX_DEVICE_KEY *key, uint16_t index);
PLX_STATUS sim_model_device_open(PLX_DEVICE_KEY *key, PLX_DEVICE_OBJECT *dev);
PLX_STATUS sim_model_device_close(PLX_DEVICE_OBJECT *dev);
uint32_t sim_model_register_read(uint8_t bus, uint8_t slot, uint8_t function, uint16_t offset,
                                 PLX_STATUS *status);
PLX_STATUS sim_model_bar_properties(PLX_DEVICE_OBJECT *dev, uint8_t bar, PLX_PCI_BAR_PROP *prop);
PLX_STATUS sim_model_bar_map(PLX_DEVICE_OBJECT *dev, uint8_t bar, void **va);
PLX_STATUS sim_model_bar_unmap(PLX_DEVICE_OBJECT *dev, void **va);
PLX_STATUS sim_model_interrupt_switch(int call, PLX_DEVICE_OBJECT *dev, PLX_INTERRUPT *intr);
PLX_STATUS sim_model_register_for(PLX_DEVICE_OBJECT *dev, PLX_INTERRUPT *intr,
                                  PLX_NOTIFY_OBJECT *event);
PLX_STATUS sim_model_notification_wait(PLX_DEVICE_OBJECT *dev, PLX_NOTIFY_OBJECT *event,
                                       uint64_t timeout_ms);
PLX_STATUS sim_model_notification_status(PLX_DEVICE_OBJECT *dev, PLX_NOTIFY_OBJECT *event,
                                         PLX_INTERRUPT *intr);
PLX_STATUS sim_model_notification_cancel(PLX_DEVICE_OBJECT *dev, PLX_NOTIFY_OBJECT *event);
uint32_t sim_model_bus_read(const volatile void *addr, unsigned width);
void sim_model_bus_write(volatile void *addr, unsigned width, uint32_t value);
/* Where a BAR access lands: false outside every mapped BAR. */
bool sim_bus_locate(const volatile void *addr, int *dev, int *bar, unsigned *off);

PLX_STATUS sim_play_api_version(uint8_t *major, uint8_t *minor, uint8_t *revision);
PLX_STATUS sim_play_device_find(PLX_DEVICE_KEY *key, uint16_t index);
PLX_STATUS sim_play_device_open(PLX_DEVICE_KEY *key, PLX_DEVICE_OBJECT *dev);
PLX_STATUS sim_play_device_close(PLX_DEVICE_OBJECT *dev);
uint32_t sim_play_register_read(uint8_t bus, uint8_t slot, uint8_t function, uint16_t offset,
                                PLX_STATUS *status);
PLX_STATUS sim_play_bar_properties(PLX_DEVICE_OBJECT *dev, uint8_t bar, PLX_PCI_BAR_PROP *prop);
PLX_STATUS sim_play_bar_map(PLX_DEVICE_OBJECT *dev, uint8_t bar, void **va);
PLX_STATUS sim_play_bar_unmap(PLX_DEVICE_OBJECT *dev, void **va);
PLX_STATUS sim_play_interrupt_switch(int call, PLX_DEVICE_OBJECT *dev, PLX_INTERRUPT *intr);
PLX_STATUS sim_play_register_for(PLX_DEVICE_OBJECT *dev, PLX_INTERRUPT *intr,
                                 PLX_NOTIFY_OBJECT *event);
PLX_STATUS sim_play_notification_wait(PLX_DEVICE_OBJECT *dev, PLX_NOTIFY_OBJECT *event,
                                      uint64_t timeout_ms);
PLX_STATUS sim_play_notification_status(PLX_DEVICE_OBJECT *dev, PLX_NOTIFY_OBJECT *event,
                                        PLX_INTERRUPT *intr);
PLX_STATUS sim_play_notification_cancel(PLX_DEVICE_OBJECT *dev, PLX_NOTIFY_OBJECT *event);
uint32_t sim_play_bus_read(const volatile void *addr, unsigned width);
void sim_play_bus_write(volatile void *addr, unsigned width, uint32_t value);

#endif
