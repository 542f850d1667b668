/* What the kit needs of the system: one lock with a condition to block on,
 * a millisecond clock, and pages with an inaccessible page on either side. */
#ifndef BAREKIT_KIT_OS_H
#define BAREKIT_KIT_OS_H

#include <stdint.h>

void kit_lock(void);
void kit_unlock(void);
/* Gives the lock up while it blocks; -1 blocks until woken. */
void kit_block(int64_t timeout_ms);
void kit_wake_all(void);
int64_t kit_now_ms(void);

uint32_t kit_page_size(void);
/* One read-write page between two inaccessible ones; returns the read-write
 * page, or null. */
uint8_t *kit_guarded_page(void);
void kit_guarded_free(uint8_t *page);

#endif
