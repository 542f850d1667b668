// The fuzzer's bytes read as a stream of small decisions; past the end every
// read gives zeros, so any input, however short, is a complete run.
#ifndef BRIZEL_FUZZ_INPUT_H
#define BRIZEL_FUZZ_INPUT_H

#include <stddef.h>
#include <stdint.h>

struct fuzz_input {
    const uint8_t *data;
    size_t size;
    size_t at;
};

static inline bool fuzz_more(const fuzz_input *in) { return in->at < in->size; }

static inline uint8_t fuzz_u8(fuzz_input *in)
{
    return in->at < in->size ? in->data[in->at++] : 0;
}

static inline uint32_t fuzz_u32(fuzz_input *in)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(fuzz_u8(in)) << (8 * i);
    return v;
}

#endif
