/* The kit's records. One lock (kit_os.h) guards all of them; a function
 * named *_locked expects its caller to hold it. */
#ifndef BAREKIT_KIT_STATE_H
#define BAREKIT_KIT_STATE_H

#include <stdint.h>

#include "plx/plx_api.h"
#include "tests/kit/barekit.h"
#include "tests/kit/kit_os.h"

enum { KIT_BARS = 6, KIT_OBJECTS = 8, KIT_NOTIFIES = 8, KIT_MAPPINGS = 16, KIT_IMAGE = 512 };

constexpr uint32_t KIT_OBJECT_MAGIC = 0x4B524142; /* "BARK" */
constexpr uint32_t KIT_NOTIFY_MAGIC = 0x4E524142; /* "BARN" */
/* Left in kit[2] of a cancelled notification record. */
constexpr uint32_t KIT_NOTIFY_CANCELLED = 1;

/* A BAR's memory: the image while it is unmapped, a page of its own between
 * two inaccessible ones while it is mapped, the BAR at the page's end. */
struct kit_bar {
    uint8_t image[KIT_IMAGE];
    uint8_t *page;
    uint8_t *mem;
    int maps;
};

struct kit_notify {
    uint32_t id; /* 0: a free slot */
    uint32_t object;
    uint8_t sources;
    uint8_t fired;
    bool signaled;
};

struct kit_mapping {
    uint32_t object; /* 0: a free slot */
    int bar;
};

struct kit_state {
    kit_bar bars[KIT_BARS];
    uint32_t objects[KIT_OBJECTS]; /* ids of the open device objects, 0 when free */
    kit_notify notifies[KIT_NOTIFIES];
    kit_mapping mappings[KIT_MAPPINGS];
    uint32_t next_id;
    uint8_t enables;
    int waiters;
    int refused;
    int bus_calls;
    int calls[BAREKIT_FUNCTION_COUNT];
};

extern kit_state kit;

/* Holds the lock for a scope and counts the call it is made for. */
struct kit_call {
    explicit kit_call(int function)
    {
        kit_lock();
        kit.calls[function]++;
    }
    ~kit_call() { kit_unlock(); }
    kit_call(const kit_call &) = delete;
    kit_call &operator=(const kit_call &) = delete;
};

/* A status for what a call passed: counted, so that a test sees it. */
PLX_STATUS kit_refuse_locked(PLX_STATUS status);
/* The slot of the open object `dev` names, or -1. */
int kit_object_locked(const PLX_DEVICE_OBJECT *dev);
uint32_t kit_bar_size(int bar);
/* Drops a mapping; the BAR's page goes with its last one. */
void kit_unmap_locked(int mapping);
int kit_count_locked(int counter);

#endif
