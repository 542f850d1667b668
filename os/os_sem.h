/* Semaphores (binary or counting) and the register lock, a recursive mutex
 * despite its name. A cleared object (never created, or destroyed) is inert:
 * locking, unlocking and destroying it do nothing. */
#ifndef BRIZEL_OS_SEM_H
#define BRIZEL_OS_SEM_H

#include <stdint.h>
#include "os/os_sys.h"

typedef struct os_sem_t {
    void *tag; /* own address while live */
    os_handle_t handle;
} os_sem_t;

typedef struct os_spinlock_t {
    void *tag;
    os_handle_t handle;
} os_spinlock_t;

int32_t os_sem_create(os_sem_t *sem);
int32_t os_sem_create_qty(os_sem_t *sem, int32_t maximum, int32_t initial);
void os_sem_destroy(os_sem_t *sem);
int32_t os_sem_lock(os_sem_t *sem);
void os_sem_unlock(os_sem_t *sem);

int32_t os_spinlock_create(os_spinlock_t *lock);
void os_spinlock_destroy(os_spinlock_t *lock);
void os_spinlock_lock(os_spinlock_t *lock);
void os_spinlock_unlock(os_spinlock_t *lock);

#endif
