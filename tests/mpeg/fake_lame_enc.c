/* A stand-in for the MP3 encoder library: it keeps the configuration record
   it was handed, so that tests can read it byte by byte, and encodes
   nothing. Built once per search place; one build lacks beVersion. */
#include <stdint.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

enum { kRecordBytes = 337 };
static unsigned char g_record[kRecordBytes];
static int g_haveRecord;

/* A record with this input rate is refused, after reporting a chunk. */
enum { kRefusedRate = 12345, kRefusedChunk = 100 };

EXPORT uint32_t beInitStream(const void* config, uint32_t* samples, uint32_t* outputBytes, void** stream) {
    uint32_t rate;
    memcpy(g_record, config, kRecordBytes);
    g_haveRecord = 1;
    memcpy(&rate, g_record + 12, 4);
    *outputBytes = 8640;
    if (rate == kRefusedRate) {
        *samples = kRefusedChunk;
        return 2;
    }
    *samples = 1152;
    *stream = g_record;
    return 0;
}

EXPORT uint32_t beEncodeChunk(void* stream, uint32_t count, const int16_t* pcm, uint8_t* out, uint32_t* written) {
    (void)stream; (void)count; (void)pcm; (void)out;
    *written = 0;
    return 0;
}

EXPORT uint32_t beDeinitStream(void* stream, uint8_t* out, uint32_t* written) {
    (void)stream; (void)out;
    *written = 0;
    return 0;
}

EXPORT uint32_t beCloseStream(void* stream) {
    (void)stream;
    return 0;
}

#ifndef FAKE_WITHOUT_VERSION
EXPORT uint32_t beVersion(void* version) {
    memset(version, 0, 268);
    return 0;
}
#endif

EXPORT uint32_t beWriteVBRHeader(void* stream, uint8_t* out, uint32_t capacity, uint32_t* written) {
    (void)stream; (void)out; (void)capacity;
    *written = 0;
    return 0;
}

/* The last record beInitStream received; 0 when there was none. */
EXPORT int fakeLastRecord(unsigned char* out) {
    if (!g_haveRecord) return 0;
    memcpy(out, g_record, kRecordBytes);
    return 1;
}
