/* Encodes a second of a tone to G.726 and to MP3 through the C interface,
 * decodes the G.726 again, and prints the sizes; exits 1 when the engine
 * refuses a set-up. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <qelzanthe2/qelzanthe2_c.h>

static qz_value Int(int64_t v) {
    qz_value a = {0};
    a.type = QZ_INT;
    a.i = v;
    return a;
}

/* Calls method `name` of `obj` with up to three integer arguments. */
static int Call(qz_object* obj, const char* name, int n, int64_t a, int64_t b, int64_t c) {
    int32_t id = -1;
    if (qz_get_ids(obj, &name, 1, &id) != 0) return 0;
    const qz_value args[3] = {Int(a), Int(b), Int(c)};
    return qz_invoke(obj, id, QZ_METHOD, args, n, NULL, 0, NULL, NULL) == 0;
}

static int16_t* Tone(int rate, int channels, int64_t* count) {
    *count = (int64_t)rate * channels;
    int16_t* pcm = malloc((size_t)*count * sizeof *pcm);
    for (int64_t i = 0; pcm && i < *count; ++i)
        pcm[i] = (int16_t)lrint(8000 * sin(2 * M_PI * 440.0 * (double)(i / channels) / rate));
    return pcm;
}

/* Encodes `count` samples and ends the stream; the byte count. */
static int64_t Encode(qz_object* engine, const int16_t* pcm, int64_t count, uint8_t** bytes) {
    uint8_t *body = NULL, *tail = NULL;
    int64_t n = 0, m = 0;
    if (qz_encode(engine, pcm, count, &body, &n) != 0 || qz_encode(engine, NULL, 0, &tail, &m) != 0) return 0;
    *bytes = realloc(body, (size_t)(n + m) + 1);
    for (int64_t i = 0; *bytes && i < m; ++i) (*bytes)[n + i] = tail[i];
    qz_free(tail);
    return n + m;
}

int main(void) {
    qz_object* engine = NULL;
    if (qz_create("QelZanthe2.Zanthe2", &engine) != 0) return 1;
    int64_t count = 0;
    int16_t* pcm = Tone(8000, 1, &count);
    uint8_t* g726 = NULL;
    Call(engine, "SetFormatArray", 2, QZ_FQ_8_KHZ, QZ_MONO, 0);
    Call(engine, "SetFormatG726", 2, QZ_FQ_8_KHZ, QZ_BPS_4_BIT, 0);
    Call(engine, "InitEncoder", 1, QZ_G726, 0, 0);
    const int64_t g726Bytes = Encode(engine, pcm, count, &g726);

    Call(engine, "InitDecoder", 1, QZ_G726, 0, 0);
    int16_t *back = NULL, *rest = NULL;
    int64_t samples = 0, more = 0;
    qz_decode(engine, g726, g726Bytes, &back, &samples);
    qz_decode(engine, NULL, 0, &rest, &more);
    printf("g726: %lld bytes, %lld samples back\n", (long long)g726Bytes, (long long)(samples + more));
    qz_free(back);
    qz_free(rest);
    free(g726);
    free(pcm);

    pcm = Tone(44100, 2, &count);
    Call(engine, "SetFormatArray", 2, QZ_FQ_44_KHZ, QZ_STEREO, 0);
    Call(engine, "SetFormatMP3", 3, QZ_FQ_44_KHZ, QZ_BR_128_KBPS, QZ_STEREO);
    Call(engine, "InitEncoder", 1, QZ_MP3, 0, 0);
    int ok = g726Bytes > 0 && samples + more > 0;
    if (qz_encoder_ready(engine) != 1) {
        fprintf(stderr, "mp3: %s\n", qz_mp3_library_status());
        ok = 0;
    } else {
        uint8_t* mp3 = NULL;
        const int64_t mp3Bytes = Encode(engine, pcm, count, &mp3);
        printf("mp3: %lld bytes (%s)\n", (long long)mp3Bytes, qz_mp3_library_status());
        ok = ok && mp3Bytes > 0;
        free(mp3);
    }
    free(pcm);
    qz_release(engine);
    return ok ? 0 : 1;
}
