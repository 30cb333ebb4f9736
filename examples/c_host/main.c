/* A C host on the typed set-up: lists the formats the engine codes, encodes
 * a second of a tone to G.726 and to MP3, decodes both again, and prints the
 * sizes; exits 1 when the engine refuses a set-up, with its reason. No
 * dispatch identifier is needed: the set-up takes the format's name and its
 * options by name. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qelzanthe2/qelzanthe2_c.h>

static int16_t* Tone(int rate, int channels, int64_t* count) {
    *count = (int64_t)rate * channels;
    int16_t* pcm = malloc((size_t)*count * sizeof *pcm);
    for (int64_t i = 0; pcm && i < *count; ++i)
        pcm[i] = (int16_t)lrint(8000 * sin(2 * M_PI * 440.0 * (double)(i / channels) / rate));
    return pcm;
}

/* Sets the engine up for `format`, saying why when it cannot. */
static int SetUp(qz_object* engine, const char* format, int rate, int channels, const qz_option* options, int n,
                 int flags) {
    if (qz_setup(engine, format, rate, channels, options, n, flags) == 0) return 1;
    fprintf(stderr, "%s: %s\n", format, qz_setup_error());
    return 0;
}

/* Encodes `count` samples and ends the stream; the byte count. */
static int64_t Encode(qz_object* engine, const int16_t* pcm, int64_t count, uint8_t** bytes) {
    uint8_t *body = NULL, *tail = NULL;
    int64_t n = 0, m = 0;
    if (qz_encode(engine, pcm, count, &body, &n) != 0 || qz_encode(engine, NULL, 0, &tail, &m) != 0) return 0;
    *bytes = realloc(body, (size_t)(n + m) + 1);
    if (*bytes && m > 0) memcpy(*bytes + n, tail, (size_t)m);
    qz_free(tail);
    return n + m;
}

/* Decodes `count` bytes and ends the stream; the sample count. */
static int64_t Decode(qz_object* engine, const uint8_t* bytes, int64_t count) {
    int16_t *body = NULL, *tail = NULL;
    int64_t n = 0, m = 0;
    qz_decode(engine, bytes, count, &body, &n);
    qz_decode(engine, NULL, 0, &tail, &m);
    qz_free(body);
    qz_free(tail);
    return n + m;
}

int main(void) {
    printf("formats:");
    for (int32_t i = 0; i < qz_format_count(); ++i) {
        qz_format_info info;
        if (qz_format_info_get(i, &info) == 0) printf(" %s", info.name);
    }
    printf("\n");

    qz_object* engine = NULL;
    if (qz_create("QelZanthe2.Zanthe2", &engine) != 0) return 1;
    int ok = 1;

    int64_t count = 0;
    int16_t* pcm = Tone(8000, 1, &count);
    uint8_t* g726 = NULL;
    const qz_option bits[] = {{"bits", "4"}};
    int64_t g726Bytes = 0, g726Samples = 0;
    if (SetUp(engine, "g726", 8000, 1, bits, 1, QZ_SETUP_ENCODE)) g726Bytes = Encode(engine, pcm, count, &g726);
    if (SetUp(engine, "g726", 8000, 1, bits, 1, QZ_SETUP_DECODE)) g726Samples = Decode(engine, g726, g726Bytes);
    printf("g726: %lld bytes, %lld samples back\n", (long long)g726Bytes, (long long)g726Samples);
    ok = ok && g726Bytes > 0 && g726Samples > 0;
    free(g726);
    free(pcm);

    /* MP3 at 128 kbit/s; the coded rate and channels follow the PCM side. */
    pcm = Tone(44100, 2, &count);
    const qz_option mp3Options[] = {{"bitrate", "128"}};
    if (!SetUp(engine, "mp3", 44100, 2, mp3Options, 1, QZ_SETUP_ENCODE | QZ_SETUP_FOLLOW_INPUT)) {
        fprintf(stderr, "mp3: %s\n", qz_mp3_library_status());
        ok = 0;
    } else {
        uint8_t* mp3 = NULL;
        const int64_t mp3Bytes = Encode(engine, pcm, count, &mp3);
        printf("mp3: %lld bytes (%s)\n", (long long)mp3Bytes, qz_mp3_library_status());
        /* The stream tells its own rate and channels; the PCM side is asked
         * for as the coded format's defaults give it (44100 Hz stereo). */
        int64_t back = 0;
        if (SetUp(engine, "mp3", 0, 0, NULL, 0, QZ_SETUP_DECODE | QZ_SETUP_PCM_AS_CODED))
            back = Decode(engine, mp3, mp3Bytes);
        printf("mp3: %lld samples back at %d Hz, %d channel(s)\n", (long long)back, qz_stream_frequency(engine),
               qz_stream_channels(engine));
        ok = ok && mp3Bytes > 0 && back > 0;
        free(mp3);
    }
    free(pcm);

    /* A refused set-up says which value and what would be taken. */
    const qz_option wide[] = {{"bits", "7"}};
    if (qz_setup(engine, "g726", 8000, 1, wide, 1, QZ_SETUP_ENCODE) == 0) ok = 0;
    printf("refused: %s\n", qz_setup_error());
    qz_release(engine);
    return ok ? 0 : 1;
}
