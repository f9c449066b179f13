// The ring buffer between a network reader thread (the only writer) and the
// thread reading the input (the only reader). Each index is moved by one
// side only and published with release order after the bytes it covers.
#pragma once

#include <atomic>
#include <cstdint>

enum : uint32_t {
    // Holds size - 1 bytes: 2.5 MiB.
    LOOPBUF_DEFAULT_SIZE = 2621441,
};

struct LoopBuf {
    std::atomic<uint32_t> write;
    std::atomic<uint32_t> read;
    uint32_t size;
    uint8_t *memory;
    bool uses_static_block;
};

// Size 0 means the default. One static block of the default size serves the
// first default-size ring while it is free; every other ring allocates its
// own memory. 1 when memory is missing, else 0.
int InitLoopBuf(LoopBuf *ring, uint32_t size);
// Stores at most the free space; returns the bytes stored.
uint32_t PutLoopBuf(LoopBuf *ring, const uint8_t *source, uint32_t count);
// Takes at most the bytes held; returns the bytes taken.
uint32_t GetLoopBuf(LoopBuf *ring, uint8_t *destination, uint32_t count);
uint32_t LoopBufLen(LoopBuf *ring);
// Empties the ring; only while neither side is using it.
void LoopBufReset(LoopBuf *ring);
// Frees the memory, or marks the static block free again.
void ReleaseLoopBuf(LoopBuf *ring);
