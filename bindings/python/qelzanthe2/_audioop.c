/* The sample-fragment operations of qelzanthe2.audioop.
 *
 * Fragments are bytes-like objects of native-order signed samples of 1, 2, 3
 * or 4 bytes (3-byte samples little-endian). Results, error types and error
 * texts follow the conventions of the standard library module that Python
 * 3.13 removed, so code written against it runs unchanged. */

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

/* Implements Python functions that read raw sample buffers and return numbers, new bytes objects
   or tuples. Most follow one path: fragment_width checks the argument count, takes the buffer and
   reads the width, check_frames validates the length, a loop moves samples through get_raw and
   set_raw or their full-scale forms, and a common exit releases the buffer. A NULL result means a
   Python exception is set. Module initialisation must fill the G.711 and ADPCM tables and create
   this error class before a function runs. The ADPCM and rate converters hand their state back to
   the caller, who passes it in with the next fragment. */
static PyObject *audioop_error; /* one interpreter: the module's error class */

/* --- Arguments ------------------------------------------------------------ */

static int check_count(const char *name, Py_ssize_t nargs, Py_ssize_t min, Py_ssize_t max)
{
    /* Returns 1 when the count fits, otherwise 0 with a TypeError set. */
    if (nargs >= min && nargs <= max)
        return 1;
    /* A fixed count gets its own wording, such as "max expected 2 arguments, got 3"; ranges report
       the bound that was missed. */
    if (min == max)
        PyErr_Format(PyExc_TypeError, "%s expected %zd argument%s, got %zd", name, min, min == 1 ? "" : "s", nargs);
    else if (nargs < min)
        PyErr_Format(PyExc_TypeError, "%s expected at least %zd argument%s, got %zd", name, min,
                     min == 1 ? "" : "s", nargs);
    else
        PyErr_Format(PyExc_TypeError, "%s expected at most %zd argument%s, got %zd", name, max,
                     max == 1 ? "" : "s", nargs);
    return 0;
}

/* Reads a C int, returning 1 on success or 0 with an exception set. Plain ints take the short
   path; everything else, including ints that do not fit, goes through the general conversion
   below. */
static int get_int(PyObject *o, int *out)
{
    if (PyLong_CheckExact(o)) {
        long v = PyLong_AsLong(o);
        /* PyLong_AsLong returns -1 both for the value -1 and for a failure, so the error indicator
           decides. A value such as 2**40 may fit a long without an error, which is why the int
           range is tested too. */
        if (!(v == -1 && PyErr_Occurred()) && v <= INT_MAX && v >= INT_MIN) {
            *out = (int)v;
            return 1;
        }
        /* Drops the error of the short path so that the general path can raise its own, with one
           text for both kinds of overflow. */
        PyErr_Clear();
    }
    int overflow = 0;
    /* Accepts objects with __index__ and rejects floats with a TypeError. Too large a number is
       reported through the overflow flag, without an exception. */
    long v = PyLong_AsLongAndOverflow(o, &overflow);
    if (v == -1 && PyErr_Occurred())
        return 0;
    if (overflow || v > INT_MAX || v < INT_MIN) {
        PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C int");
        return 0;
    }
    *out = (int)v;
    return 1;
}

/* Reads an index or length. PyNumber_Index refuses floats and returns a new reference, which is
   dropped as soon as the value is taken. */
static int get_ssize(PyObject *o, Py_ssize_t *out)
{
    PyObject *i = PyNumber_Index(o);
    if (i == NULL)
        return 0;
    Py_ssize_t v = PyLong_AsSsize_t(i);
    Py_DECREF(i);
    if (v == -1 && PyErr_Occurred())
        return 0;
    *out = v;
    return 1;
}

/* Exact floats are read directly; ints and objects with __float__ go through the conversion. Since
   -1.0 is also a valid factor, it counts as failure only with an exception pending. */
static int get_double(PyObject *o, double *out)
{
    double v = PyFloat_CheckExact(o) ? PyFloat_AS_DOUBLE(o) : PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred())
        return 0;
    *out = v;
    return 1;
}

/* Fills view for a bytes-like argument. After success the caller owes one PyBuffer_Release; after
   failure nothing is held. For bytes, the null obj set here makes that release do nothing, and
   only buf, len and obj are filled in, so callers must not read other fields. */
static int get_buffer(const char *name, int pos, PyObject *o, Py_buffer *view)
{
    if (PyBytes_CheckExact(o)) {
        /* Bytes are contiguous and immutable: no export to take. */
        view->obj = NULL;
        view->buf = PyBytes_AS_STRING(o);
        view->len = PyBytes_GET_SIZE(o);
        return 1;
    }
    if (PyObject_GetBuffer(o, view, PyBUF_SIMPLE) != 0)
        return 0;
    if (!PyBuffer_IsContiguous(view, 'C')) {
        PyErr_Format(PyExc_TypeError, "%s() argument %d must be contiguous buffer, not %.50s", name, pos,
                     Py_TYPE(o)->tp_name);
        PyBuffer_Release(view);
        return 0;
    }
    return 1;
}

/* Guards each use of width as a table index, divisor or shift amount; width 0 or 5 stops here with
   the module's error. */
static int check_size(int width)
{
    if (width < 1 || width > 4) {
        PyErr_SetString(audioop_error, "Size should be 1, 2, 3 or 4");
        return 0;
    }
    return 1;
}

/* len / width and len % width for widths 1 to 4, without a division. */
static inline Py_ssize_t per_width(Py_ssize_t len, int width)
{
    /* The shift count is 0, 1 and 2 for widths 1, 2 and 4, so 12 bytes give 12, 6 and 3 samples.
       Only width 3 needs a real division. */
    return width == 3 ? len / 3 : len >> (width >> 1);
}

static inline Py_ssize_t past_width(Py_ssize_t len, int width)
{
    /* Widths 1, 2 and 4 are powers of two, so the low bits are the remainder: 7 bytes at width 4
       leave 7 & 3 = 3. */
    return width == 3 ? len % 3 : len & (width - 1);
}

/* The width is checked first because past_width gives a meaningful remainder only for 1 to 4. An
   empty fragment passes. */
static int check_frames(Py_ssize_t len, int width)
{
    if (!check_size(width))
        return 0;
    if (past_width(len, width) != 0) {
        PyErr_SetString(audioop_error, "not a whole number of frames");
        return 0;
    }
    return 1;
}

/* The common head of (fragment, width, ...) functions. */
static int fragment_width(const char *name, PyObject *const *args, Py_ssize_t nargs, Py_ssize_t min, Py_ssize_t max,
                          Py_buffer *view, int *width)
{
    /* On success the view is held and the caller must release it; on failure it is already
       released or was never taken. The width is read but not range-checked, so callers follow with
       check_frames or check_size. */
    if (!check_count(name, nargs, min, max))
        return 0;
    if (!get_buffer(name, 1, args[0], view))
        return 0;
    if (!get_int(args[1], width)) {
        PyBuffer_Release(view);
        return 0;
    }
    return 1;
}

/* --- Samples -------------------------------------------------------------- */

static const int32_t min_of[5] = {0, -0x80, -0x8000, -0x800000, INT32_MIN};
/* Both limit tables are indexed by width in bytes; slot 0 is a filler. */
static const int32_t max_of[5] = {0, 0x7F, 0x7FFF, 0x7FFFFF, INT32_MAX};

/* Reads one signed sample as int32_t. It copies with memcpy because a sample in a bytes-like
   object need not be aligned. */
static inline int32_t get_raw(const unsigned char *p, int width)
{
    switch (width) {
    case 1:
        return (int8_t)p[0];
    case 2: {
        int16_t v;
        memcpy(&v, p, 2);
        return v;
    }
    case 3:
        /* The top byte is sign-extended before the shift: FF FF FF becomes 0xFFFF0000 | 0xFF00 |
           0xFF, which is -1, and 00 00 80 becomes -0x800000. */
        return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)(int8_t)p[2] << 16));
    default: {
        int32_t v;
        memcpy(&v, p, 4);
        return v;
    }
    }
}

/* Stores the low width bytes of v and drops the rest. Callers therefore clip beforehand, or rely
   on the cut to wrap around as bias does. */
static inline void set_raw(unsigned char *p, int width, int32_t v)
{
    switch (width) {
    case 1:
        p[0] = (unsigned char)v;
        break;
    case 2: {
        int16_t s = (int16_t)v;
        memcpy(p, &s, 2);
        break;
    }
    case 3:
        p[0] = (unsigned char)v;
        p[1] = (unsigned char)(v >> 8);
        p[2] = (unsigned char)(v >> 16);
        break;
    default:
        memcpy(p, &v, 4);
        break;
    }
}

/* Samples scaled to the full 32-bit range and back (right shifts round down). */
static inline int32_t get_full(const unsigned char *p, int width)
{
    /* Shifted as unsigned because left-shifting a negative int is undefined in C. The 16-bit value
       0x1234 becomes 0x12340000, and at width 4 the shift is 0. */
    return (int32_t)((uint32_t)get_raw(p, width) << (32 - 8 * width));
}

static inline void set_full(unsigned char *p, int width, int32_t v)
{
    /* Inverse of get_full for the same width. Rounding down means a full-scale -1 is stored as -1
       at each width, not as 0. */
    set_raw(p, width, v >> (32 - 8 * width));
}

/* A double to int as the x86 conversion does it: out of range (and NaN) is
 * INT32_MIN. */
static inline int32_t to_int(double v)
{
    /* The range test comes first because an out-of-range cast is undefined; NaN fails both
       comparisons and falls through. */
    if (v >= -2147483648.0 && v < 2147483648.0)
        return (int32_t)v;
    return INT32_MIN;
}

/* Clipped to a width's range, then rounded down. */
static inline int32_t bound(double v, double lo, double hi)
{
    /* At width 1, 200 becomes 127 and -127.5 becomes -128, the same as its floor; -2.5 is inside
       the range and becomes -3. NaN passes both tests and is left to to_int. */
    if (v > hi)
        v = hi;
    else if (v < lo + 1.0)
        v = lo;
    return to_int(floor(v));
}

/* Returns a new reference to a bytes object with uninitialised contents, so the caller must write
   its n bytes before handing it to Python. On failure data is not set. */
static PyObject *new_bytes(Py_ssize_t n, unsigned char **data)
{
    PyObject *out = PyBytes_FromStringAndSize(NULL, n);
    if (out != NULL)
        *data = (unsigned char *)PyBytes_AS_STRING(out);
    return out;
}

/* --- G.711 ---------------------------------------------------------------- */

static int16_t ulaw_to_16[256];
/* Indexed by the code byte, as is the u-law table; entries are 16-bit linear samples. */
static int16_t alaw_to_16[256];
/* Negative samples are looked up by their two's-complement bits, so -1 sits at index 0x3FFF. */
static unsigned char ulaw_of_14[1 << 14]; /* by the 14-bit sample's bits */
static unsigned char alaw_of_13[1 << 13]; /* by the 13-bit sample's bits */

/* Upper ends of the eight segments of each law. */
static const int ulaw_end[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
/* The u-law ends apply after the encoder has added its bias of 0x21, the A-law ends to the plain
   magnitude. */
static const int alaw_end[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};

/* Returns the first segment whose upper end is not below v, or 8 when v lies above them all. With
   ulaw_end, 133 passes 0x3F and 0x7F and gives 2. */
static int segment(int v, const int *end)
{
    int s = 0;
    while (s < 8 && v > end[s])
        s++;
    return s;
}

/* Codes a 14-bit sample. For 100: the bias makes 133, segment 2, and 133 >> 3 is 16 with low four
   bits 0, so 0x20 ^ 0xFF gives 0xDF. */
static unsigned char ulaw_encode14(int v)
{
    /* The mask inverts the code bits as u-law requires. It also sets the sign: 0xFF turns the top
       bit on for positive samples, 0x7F leaves it clear for negative ones. */
    int mask = 0xFF;
    if (v < 0) {
        v = -v;
        mask = 0x7F;
    }
    /* Clips to 8159, which the bias lifts to 8192, just past the last segment; the segment test
       below then returns the code of the largest magnitude. */
    if (v > 8159)
        v = 8159;
    v += 0x21;
    int s = segment(v, ulaw_end);
    if (s >= 8)
        return (unsigned char)(0x7F ^ mask);
    return (unsigned char)(((s << 4) | ((v >> (s + 1)) & 0xF)) ^ mask);
}

/* Codes a 13-bit sample. For 100: segment 2, 100 >> 2 is 25 with low four bits 9, so 0x29 ^ 0xD5
   gives 0xFC. */
static unsigned char alaw_encode13(int v)
{
    int mask = 0xD5;
    if (v < 0) {
        mask = 0x55;
        /* Maps -1 to 0 and -4096 to 4095, so both signs cover the magnitudes 0 to 4095 and stay
           within the last segment. */
        v = -v - 1;
    }
    int s = segment(v, alaw_end);
    if (s >= 8)
        return (unsigned char)(0x7F ^ mask);
    int code = s << 4;
    /* The first two segments share one step size, so both drop a single bit; from segment 2 on the
       shift grows with the segment number. */
    code |= s < 2 ? (v >> 1) & 0xF : (v >> s) & 0xF;
    return (unsigned char)(code ^ mask);
}

/* Expands to 16 bits, undoing the inversion first. */
static int16_t ulaw_decode(unsigned char c)
{
    int u = ~c & 0xFF;
    /* Restores the mantissa with the bias at 16-bit scale, 0x21 * 4 = 0x84, shifts by the segment,
       and removes the bias on return. Code 0xFF gives 0 and code 0xDF gives (0x84 << 2) - 0x84 =
       396, near the 400 that 100 stands for at 14 bits. */
    int t = (((u & 0xF) << 3) + 0x84) << ((u & 0x70) >> 4);
    return (int16_t)((u & 0x80) ? 0x84 - t : t - 0x84);
}

/* Expands to 16 bits and returns the middle of the interval that the code covers, so silence
   decodes to 8 or -8 rather than 0. */
static int16_t alaw_decode(unsigned char c)
{
    int a = c ^ 0x55;
    int t = (a & 0xF) << 4;
    int s = (a & 0x70) >> 4;
    /* Segment 0 adds only the half step of 8. Later segments add 0x108, the implied leading bit
       plus that half step, then scale: 0xFC gives (144 + 264) << 1 = 816, the middle of 800 to
       831. */
    if (s == 0)
        t += 8;
    else
        t = (t + 0x108) << (s - 1);
    return (int16_t)((a & 0x80) ? t : -t);
}

/* --- IMA ADPCM ------------------------------------------------------------ */

static const int ima_index[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
/* Indexed by the step index, which must stay within 0 to 88. Apart from the small values at the
   start, each step is about a tenth larger than the one before. */
static const int ima_step[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

/* (predicted value, step index) from None or a tuple. */
static int adpcm_state(const char *name, PyObject *state, int *value, int *index)
{
    *value = 0;
    *index = 0;
    /* None starts a new stream from value 0 and index 0. */
    if (state == Py_None)
        return 1;
    if (!PyTuple_Check(state)) {
        PyErr_SetString(PyExc_TypeError, "state must be a tuple or None");
        return 0;
    }
    /* Short path for a pair of plain ints as adpcm_result returns it. The index must be below 89
       because it later addresses the step tables without a further check. */
    if (PyTuple_GET_SIZE(state) == 2 && PyLong_CheckExact(PyTuple_GET_ITEM(state, 0)) &&
        PyLong_CheckExact(PyTuple_GET_ITEM(state, 1))) {
        long v = PyLong_AsLong(PyTuple_GET_ITEM(state, 0)), i = PyLong_AsLong(PyTuple_GET_ITEM(state, 1));
        if (!PyErr_Occurred() && v < 0x8000 && v >= -0x8000 && i >= 0 && i < 89) {
            *value = (int)v;
            *index = (int)i;
            return 1;
        }
        PyErr_Clear(); /* the general path below says what is wrong */
    }
    char format[64];
    /* In a PyArg_ParseTuple format the text after the semicolon replaces the default error
       message, so the caller's function name appears in it. */
    snprintf(format, sizeof format, "ii;%s(): illegal state argument", name);
    if (!PyArg_ParseTuple(state, format, value, index))
        return 0;
    /* Repeats the range test because values parsed on this path can also be out of range, or come
       from objects with __index__. */
    if (*value >= 0x8000 || *value < -0x8000 || *index < 0 || *index >= 89) {
        PyErr_SetString(PyExc_ValueError, "bad state");
        return 0;
    }
    return 1;
}

/* The difference each code stands for, at each step index. */
static int ima_difference[89][8];

/* Applies one 4-bit code to the running state and returns the new sample. From state (0, 0), code
   7 adds 0 + 7 + 3 + 1 = 11 and moves the index to 8; code 15 subtracts 11 instead, as bit 3 is
   the sign. */
static inline int adpcm_decode_one(int code, int *value, int *index)
{
    /* Looked up before the index moves: the code was made with the current step size. */
    int rebuilt = ima_difference[*index][code & 7];
    *index = *index + ima_index[code];
    *index = *index < 0 ? 0 : *index > 88 ? 88 : *index;
    int v = code & 8 ? *value - rebuilt : *value + rebuilt;
    *value = v < -32768 ? -32768 : v > 32767 ? 32767 : v;
    return *value;
}

/* Filled by init_tables with the clamping already applied, so the encoder needs no range test on
   the index. */
static unsigned char ima_next[89][16]; /* the step index after each code */

/* Codes v against the predicted value and moves the state exactly as the decoder will. From (0,
   0), v = 10 meets step 7: bit 4 leaves 3, bit 2 takes 3 more, bit 1 is not reached, so the code
   is 6, the value 10 and the index 6. */
static inline int adpcm_encode_one(int v, int *value, int *index)
{
    int step = ima_step[*index];
    int diff = v - *value;
    int code = 0;
    if (diff < 0) {
        code = 8;
        diff = -diff;
    }
    /* The quantised difference, as the decoder rebuilds it. */
    int rebuilt = step >> 3;
    /* Each bit tests a step half as large as the last, and rebuilt gathers the same shifted terms
       that ima_difference holds. Changing the rounding on one side would make encoder and decoder
       drift apart. */
    if (diff >= step) {
        code |= 4;
        diff -= step;
        rebuilt += step;
    }
    if (diff >= step >> 1) {
        code |= 2;
        diff -= step >> 1;
        rebuilt += step >> 1;
    }
    if (diff >= step >> 2) {
        code |= 1;
        rebuilt += step >> 2;
    }
    /* The prediction follows the rebuilt value, not the real input, so quantisation error is
       corrected by later codes instead of piling up. */
    v = code & 8 ? *value - rebuilt : *value + rebuilt;
    *value = v < -32768 ? -32768 : v > 32767 ? 32767 : v;
    *index = ima_next[*index][code];
    return code;
}

/* (data, (value, index)) */
static PyObject *adpcm_result(PyObject *data, int value, int index)
{
    /* Takes over the caller's reference to data: the result tuple owns it on success, and it is
       dropped on failure. */
    PyObject *v = PyLong_FromLong(value), *i = PyLong_FromLong(index), *state = NULL, *out = NULL;
    if (v != NULL && i != NULL && (state = PyTuple_New(2)) != NULL) {
        PyTuple_SET_ITEM(state, 0, v);
        PyTuple_SET_ITEM(state, 1, i);
        /* The state tuple now owns both ints; clearing the pointers keeps the cleanup below from
           releasing them twice. */
        v = i = NULL;
        if ((out = PyTuple_New(2)) != NULL) {
            PyTuple_SET_ITEM(out, 0, data);
            PyTuple_SET_ITEM(out, 1, state);
            return out;
        }
    }
    Py_XDECREF(v);
    Py_XDECREF(i);
    Py_XDECREF(state);
    Py_DECREF(data);
    return NULL;
}

static inline int clamp(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

/* Fills the lookup tables from the scalar coders above. Running it again writes the same values. */
static void init_tables(void)
{
    for (int i = 0; i < 89; i++) {
        for (int c = 0; c < 16; c++)
            ima_next[i][c] = (unsigned char)clamp(i + ima_index[c], 0, 88);
        int step = ima_step[i];
        /* At step 7 the terms are 0, 7, 3 and 1. They are shifted one by one, not summed first, to
           match the encoder's rounding. */
        for (int c = 0; c < 8; c++)
            ima_difference[i][c] = (step >> 3) + (c & 4 ? step : 0) + (c & 2 ? step >> 1 : 0) + (c & 1 ? step >> 2 : 0);
    }
    for (int c = 0; c < 256; c++) {
        ulaw_to_16[c] = ulaw_decode((unsigned char)c);
        alaw_to_16[c] = alaw_decode((unsigned char)c);
    }
    /* Runs over signed samples, and the mask turns each into its table index; the 8192 negative
       values fill the upper half of the table. */
    for (int v = -(1 << 13); v < (1 << 13); v++)
        ulaw_of_14[v & 0x3FFF] = ulaw_encode14(v);
    for (int v = -(1 << 12); v < (1 << 12); v++)
        alaw_of_13[v & 0x1FFF] = alaw_encode13(v);
}

/* --- Functions ------------------------------------------------------------ */

#define FRAGMENT_FUNCTION(fname) static PyObject *audioop_##fname(PyObject *module, PyObject *const *args, Py_ssize_t nargs)

/* The index counts samples, not bytes, and negative values are refused instead of counting from
   the end. */
FRAGMENT_FUNCTION(getsample)
{
    (void)module;
    Py_buffer view;
    int width;
    Py_ssize_t index;
    if (!fragment_width("getsample", args, nargs, 3, 3, &view, &width))
        return NULL;
    PyObject *out = NULL;
    /* check_frames runs before the division by width, so a width of 0 cannot reach it. */
    if (get_ssize(args[2], &index) && check_frames(view.len, width)) {
        if (index < 0 || index >= view.len / width)
            PyErr_SetString(audioop_error, "Index out of range");
        else
            out = PyLong_FromLong(get_raw((const unsigned char *)view.buf + index * width, width));
    }
    PyBuffer_Release(&view);
    return out;
}

FRAGMENT_FUNCTION(max)
{
    (void)module;
    Py_buffer view;
    int width;
    if (!fragment_width("max", args, nargs, 2, 2, &view, &width))
        return NULL;
    PyObject *out = NULL;
    if (check_frames(view.len, width)) {
        const unsigned char *p = view.buf;
        uint32_t best = 0;
        for (Py_ssize_t i = 0; i < view.len; i += width) {
            int32_t v = get_raw(p + i, width);
            /* Negated as unsigned because -INT32_MIN does not fit an int32_t. The largest result
               is therefore 2147483648, and at width 1 a sample of -128 gives 128. An empty
               fragment gives 0. */
            uint32_t a = v < 0 ? (uint32_t)0 - (uint32_t)v : (uint32_t)v;
            if (a > best)
                best = a;
        }
        out = PyLong_FromUnsignedLong(best);
    }
    PyBuffer_Release(&view);
    return out;
}

FRAGMENT_FUNCTION(minmax)
{
    (void)module;
    Py_buffer view;
    int width;
    if (!fragment_width("minmax", args, nargs, 2, 2, &view, &width))
        return NULL;
    PyObject *out = NULL;
    if (check_frames(view.len, width)) {
        const unsigned char *p = view.buf;
        /* Starting from the opposite extremes lets the first sample set both. An empty fragment
           returns these starting values unchanged, whatever the width. */
        int32_t lo = INT32_MAX, hi = INT32_MIN;
        for (Py_ssize_t i = 0; i < view.len; i += width) {
            int32_t v = get_raw(p + i, width);
            if (v > hi)
                hi = v;
            if (v < lo)
                lo = v;
        }
        out = Py_BuildValue("(ii)", lo, hi);
    }
    PyBuffer_Release(&view);
    return out;
}

FRAGMENT_FUNCTION(avg)
{
    (void)module;
    Py_buffer view;
    int width;
    if (!fragment_width("avg", args, nargs, 2, 2, &view, &width))
        return NULL;
    PyObject *out = NULL;
    if (check_frames(view.len, width)) {
        const unsigned char *p = view.buf;
        double sum = 0.0;
        for (Py_ssize_t i = 0; i < view.len; i += width)
            sum += get_raw(p + i, width);
        /* The floor makes samples -1 and 0 average to -1, not 0. The empty case is split off to
           avoid dividing by zero. */
        int32_t mean = view.len == 0 ? 0 : to_int(floor(sum / (double)(view.len / width)));
        out = PyLong_FromLong(mean);
    }
    PyBuffer_Release(&view);
    return out;
}

FRAGMENT_FUNCTION(rms)
{
    (void)module;
    Py_buffer view;
    int width;
    if (!fragment_width("rms", args, nargs, 2, 2, &view, &width))
        return NULL;
    PyObject *out = NULL;
    if (check_frames(view.len, width)) {
        const unsigned char *p = view.buf;
        /* Squares are summed as double because the square of one 32-bit sample can need 62 bits.
           The root is cut to an integer, so samples 1 and 2 give 1. */
        double sum = 0.0;
        for (Py_ssize_t i = 0; i < view.len; i += width) {
            double v = get_raw(p + i, width);
            sum += v * v;
        }
        /* The root of a mean of squares of 32-bit values is below 2**32. */
        unsigned long r = view.len == 0 ? 0 : (unsigned long)(uint32_t)sqrt(sum / (double)(view.len / width));
        out = PyLong_FromUnsignedLong(r);
    }
    PyBuffer_Release(&view);
    return out;
}

/* Peak-to-peak: the differences between neighbouring extremes (where the
 * signal's direction turns); flat runs do not count as turns. */
static int peaks(const unsigned char *p, Py_ssize_t len, int width, double *sum, uint32_t *largest)
{
    /* Returns the number of differences found and leaves their sum and maximum in the two outputs.
       For 0, 10, 4, 8 the turns are at 10 and 4, giving one difference of 6; the two end samples
       are not extremes. */
    int count = 0;
    *sum = 0.0;
    *largest = 0;
    if (len <= width)
        return 0;
    int32_t prev = get_raw(p, width);
    /* The value -1 matches neither outcome of the comparison below, so the first movement sets a
       direction without counting as a turn. */
    int prev_falling = -1; /* no direction yet */
    int have_extreme = 0;
    int32_t extreme = 0;
    for (Py_ssize_t i = width; i < len; i += width) {
        int32_t v = get_raw(p + i, width);
        if (v == prev)
            continue;
        int falling = v < prev;
        if (prev_falling == !falling) {
            /* The first turn has no earlier extreme to compare with, so it is only remembered. */
            if (have_extreme) {
                /* Subtracted as unsigned, larger minus smaller, since two 32-bit extremes can lie
                   up to 2**32 - 1 apart. */
                uint32_t d = prev < extreme ? (uint32_t)extreme - (uint32_t)prev : (uint32_t)prev - (uint32_t)extreme;
                *sum += d;
                if (d > *largest)
                    *largest = d;
                count++;
            }
            have_extreme = 1;
            extreme = prev;
        }
        prev = v;
        prev_falling = falling;
    }
    return count;
}

FRAGMENT_FUNCTION(avgpp)
{
    (void)module;
    Py_buffer view;
    int width;
    if (!fragment_width("avgpp", args, nargs, 2, 2, &view, &width))
        return NULL;
    PyObject *out = NULL;
    if (check_frames(view.len, width)) {
        double sum;
        uint32_t largest;
        int n = peaks(view.buf, view.len, width, &sum, &largest);
        /* With fewer than two turns there is no difference and the result is 0; otherwise the mean
           is cut to an integer. */
        out = PyLong_FromUnsignedLong(n == 0 ? 0 : (unsigned long)(uint32_t)(sum / n));
    }
    PyBuffer_Release(&view);
    return out;
}

FRAGMENT_FUNCTION(maxpp)
{
    (void)module;
    Py_buffer view;
    int width;
    if (!fragment_width("maxpp", args, nargs, 2, 2, &view, &width))
        return NULL;
    PyObject *out = NULL;
    if (check_frames(view.len, width)) {
        double sum;
        uint32_t largest;
        /* The count is not needed here: peaks leaves largest at 0 when it finds no difference. */
        peaks(view.buf, view.len, width, &sum, &largest);
        out = PyLong_FromUnsignedLong(largest);
    }
    PyBuffer_Release(&view);
    return out;
}

FRAGMENT_FUNCTION(cross)
{
    (void)module;
    Py_buffer view;
    int width;
    if (!fragment_width("cross", args, nargs, 2, 2, &view, &width))
        return NULL;
    PyObject *out = NULL;
    if (check_frames(view.len, width)) {
        const unsigned char *p = view.buf;
        Py_ssize_t changes = -1; /* the first sample sets the sign */
        /* The value 2 equals neither sign, so the first sample lifts changes from -1 to 0. Zero
           counts as non-negative: 5, 0, -1 has one crossing. An empty fragment returns -1. */
        int sign = 2;
        for (Py_ssize_t i = 0; i < view.len; i += width) {
            int s = get_raw(p + i, width) < 0;
            if (s != sign)
                changes++;
            sign = s;
        }
        out = PyLong_FromSsize_t(changes);
    }
    PyBuffer_Release(&view);
    return out;
}

FRAGMENT_FUNCTION(mul)
{
    (void)module;
    Py_buffer view;
    int width;
    double factor;
    if (!fragment_width("mul", args, nargs, 3, 3, &view, &width))
        return NULL;
    PyObject *out = NULL;
    unsigned char *o;
    /* The checks run left to right and stop at the first failure, so the output is allocated only
       for valid arguments and out stays NULL otherwise. */
    if (get_double(args[2], &factor) && check_frames(view.len, width) && (out = new_bytes(view.len, &o)) != NULL) {
        const unsigned char *p = view.buf;
        double lo = min_of[width], hi = max_of[width];
        for (Py_ssize_t i = 0; i < view.len; i += width)
            set_raw(o + i, width, bound(get_raw(p + i, width) * factor, lo, hi));
    }
    PyBuffer_Release(&view);
    return out;
}

FRAGMENT_FUNCTION(tomono)
{
    (void)module;
    Py_buffer view;
    int width;
    double lf, rf;
    if (!fragment_width("tomono", args, nargs, 4, 4, &view, &width))
        return NULL;
    PyObject *out = NULL;
    unsigned char *o;
    if (get_double(args[2], &lf) && get_double(args[3], &rf) && check_frames(view.len, width)) {
        /* A stereo frame is a pair of samples, so an odd sample count is refused even though the
           byte length fits the width. */
        if ((view.len / width) & 1)
            PyErr_SetString(audioop_error, "not a whole number of frames");
        else if ((out = new_bytes(view.len / 2, &o)) != NULL) {
            const unsigned char *p = view.buf;
            double lo = min_of[width], hi = max_of[width];
            for (Py_ssize_t i = 0, j = 0; i < view.len; i += 2 * width, j += width) {
                double l = get_raw(p + i, width), r = get_raw(p + i + width, width);
                /* Clipping happens after the sum. At width 1, left 100 and right 60 with factors
                   0.5 give 80, while 100 and 100 with factors 1 give 127. */
                set_raw(o + j, width, bound(l * lf + r * rf, lo, hi));
            }
        }
    }
    PyBuffer_Release(&view);
    return out;
}

FRAGMENT_FUNCTION(tostereo)
{
    (void)module;
    Py_buffer view;
    int width;
    double lf, rf;
    if (!fragment_width("tostereo", args, nargs, 4, 4, &view, &width))
        return NULL;
    PyObject *out = NULL;
    unsigned char *o;
    if (get_double(args[2], &lf) && get_double(args[3], &rf) && check_frames(view.len, width)) {
        /* Tested before the length is doubled, because signed overflow in the size would be
           undefined. */
        if (view.len > PY_SSIZE_T_MAX / 2)
            PyErr_SetString(PyExc_MemoryError, "not enough memory for output buffer");
        else if ((out = new_bytes(view.len * 2, &o)) != NULL) {
            const unsigned char *p = view.buf;
            double lo = min_of[width], hi = max_of[width];
            for (Py_ssize_t i = 0; i < view.len; i += width) {
                double v = get_raw(p + i, width);
                /* The input offset i maps to 2 * i in the output, left first and right one sample
                   later; each side is scaled and clipped on its own. */
                set_raw(o + 2 * i, width, bound(v * lf, lo, hi));
                set_raw(o + 2 * i + width, width, bound(v * rf, lo, hi));
            }
        }
    }
    PyBuffer_Release(&view);
    return out;
}

FRAGMENT_FUNCTION(add)
{
    (void)module;
    Py_buffer a, b;
    int width;
    /* Two buffers precede the width here, so fragment_width does not fit and the arguments are
       taken one by one. */
    if (!check_count("add", nargs, 3, 3) || !get_buffer("add", 1, args[0], &a))
        return NULL;
    if (!get_buffer("add", 2, args[1], &b)) {
        PyBuffer_Release(&a);
        return NULL;
    }
    PyObject *out = NULL;
    unsigned char *o;
    /* Only the first length is checked against the width; the equality test below extends the
       result to the second. */
    if (get_int(args[2], &width) && check_frames(a.len, width)) {
        if (a.len != b.len)
            PyErr_SetString(audioop_error, "Lengths should be the same");
        else if ((out = new_bytes(a.len, &o)) != NULL) {
            const unsigned char *p = a.buf, *q = b.buf;
            int64_t lo = min_of[width], hi = max_of[width];
            for (Py_ssize_t i = 0; i < a.len; i += width) {
                /* Added in 64 bits so that two 32-bit samples cannot overflow before the clip. At
                   width 1, 100 + 100 is stored as 127. */
                int64_t v = (int64_t)get_raw(p + i, width) + get_raw(q + i, width);
                set_raw(o + i, width, (int32_t)(v > hi ? hi : v < lo ? lo : v));
            }
        }
    }
    PyBuffer_Release(&a);
    PyBuffer_Release(&b);
    return out;
}

FRAGMENT_FUNCTION(bias)
{
    (void)module;
    Py_buffer view;
    int width, amount;
    if (!fragment_width("bias", args, nargs, 3, 3, &view, &width))
        return NULL;
    PyObject *out = NULL;
    unsigned char *o;
    if (get_int(args[2], &amount) && check_frames(view.len, width) && (out = new_bytes(view.len, &o)) != NULL) {
        /* Adding as unsigned keeps overflow defined, and set_raw drops the bits above the width:
           at width 1, 127 + 1 is stored as 0x80, which reads back as -128. */
        const unsigned char *p = view.buf;
        /* Wraps around, as unsigned samples would. */
        for (Py_ssize_t i = 0; i < view.len; i += width)
            set_raw(o + i, width, (int32_t)((uint32_t)get_raw(p + i, width) + (uint32_t)amount));
    }
    PyBuffer_Release(&view);
    return out;
}

FRAGMENT_FUNCTION(reverse)
{
    (void)module;
    Py_buffer view;
    int width;
    if (!fragment_width("reverse", args, nargs, 2, 2, &view, &width))
        return NULL;
    PyObject *out = NULL;
    unsigned char *o;
    if (check_frames(view.len, width) && (out = new_bytes(view.len, &o)) != NULL) {
        const unsigned char *p = view.buf;
        /* Samples move whole, so their byte order is kept: with 6 bytes at width 2 the first
           sample lands at offset 4. */
        for (Py_ssize_t i = 0; i < view.len; i += width)
            memcpy(o + view.len - width - i, p + i, (size_t)width);
    }
    PyBuffer_Release(&view);
    return out;
}

FRAGMENT_FUNCTION(byteswap)
{
    (void)module;
    Py_buffer view;
    int width;
    if (!fragment_width("byteswap", args, nargs, 2, 2, &view, &width))
        return NULL;
    PyObject *out = NULL;
    unsigned char *o;
    if (check_frames(view.len, width) && (out = new_bytes(view.len, &o)) != NULL) {
        const unsigned char *p = view.buf;
        /* Works byte by byte, so alignment does not matter. Width 1 yields a plain copy, and
           applying it twice restores the input. */
        for (Py_ssize_t i = 0; i < view.len; i += width)
            for (int k = 0; k < width; k++)
                o[i + k] = p[i + width - 1 - k];
    }
    PyBuffer_Release(&view);
    return out;
}

FRAGMENT_FUNCTION(lin2lin)
{
    (void)module;
    Py_buffer view;
    int width, to;
    if (!fragment_width("lin2lin", args, nargs, 3, 3, &view, &width))
        return NULL;
    PyObject *out = NULL;
    unsigned char *o;
    /* The new width needs only check_size, but it must pass before the division by it and before
       set_full shifts by it. */
    if (get_int(args[2], &to) && check_frames(view.len, width) && check_size(to)) {
        Py_ssize_t n = view.len / width;
        if (n > PY_SSIZE_T_MAX / to)
            PyErr_SetString(PyExc_MemoryError, "not enough memory for output buffer");
        else if ((out = new_bytes(n * to, &o)) != NULL) {
            const unsigned char *p = view.buf;
            /* Going through full scale covers each pair of widths with one line: widening appends
               zero bits, 0x12 to 0x1200, and narrowing drops low bits, 0x12FF to 0x12. */
            for (Py_ssize_t i = 0; i < n; i++)
                set_full(o + i * to, to, get_full(p + i * width, width));
        }
    }
    PyBuffer_Release(&view);
    return out;
}

FRAGMENT_FUNCTION(lin2ulaw)
{
    (void)module;
    Py_buffer view;
    int width;
    if (!fragment_width("lin2ulaw", args, nargs, 2, 2, &view, &width))
        return NULL;
    PyObject *out = NULL;
    unsigned char *o;
    if (check_frames(view.len, width) && (out = new_bytes(per_width(view.len, width), &o)) != NULL) {
        const unsigned char *p = view.buf;
        Py_ssize_t n = per_width(view.len, width);
        /* The common width has its own loop with the shift fixed: v >> 2 is the same index as (v
           << 16) >> 18 at full scale. Sample 400 gives index 100 and code 0xDF. */
        if (width == 2) {
            for (Py_ssize_t i = 0; i < n; i++) {
                int16_t v;
                memcpy(&v, p + 2 * i, 2);
                o[i] = ulaw_of_14[(v >> 2) & 0x3FFF];
            }
        } else {
            /* Takes the top 14 bits of the full-scale sample, so narrower widths are scaled up and
               wider ones lose their low bits. */
            for (Py_ssize_t i = 0; i < n; i++)
                o[i] = ulaw_of_14[(get_full(p + i * width, width) >> 18) & 0x3FFF];
        }
    }
    PyBuffer_Release(&view);
    return out;
}

FRAGMENT_FUNCTION(lin2alaw)
{
    (void)module;
    Py_buffer view;
    int width;
    if (!fragment_width("lin2alaw", args, nargs, 2, 2, &view, &width))
        return NULL;
    PyObject *out = NULL;
    unsigned char *o;
    if (check_frames(view.len, width) && (out = new_bytes(per_width(view.len, width), &o)) != NULL) {
        const unsigned char *p = view.buf;
        Py_ssize_t n = per_width(view.len, width);
        /* Same split as in lin2ulaw, but A-law keeps 13 bits, so the shifts are 3 and 19. Sample
           800 gives index 100 and code 0xFC. */
        if (width == 2) {
            for (Py_ssize_t i = 0; i < n; i++) {
                int16_t v;
                memcpy(&v, p + 2 * i, 2);
                o[i] = alaw_of_13[(v >> 3) & 0x1FFF];
            }
        } else {
            for (Py_ssize_t i = 0; i < n; i++)
                o[i] = alaw_of_13[(get_full(p + i * width, width) >> 19) & 0x1FFF];
        }
    }
    PyBuffer_Release(&view);
    return out;
}

/* Expands G.711 bytes through the given table. Here the width describes the output; the input is
   one byte per sample, so its length needs no frame check. */
static PyObject *law_to_linear(const char *name, const int16_t *table, PyObject *const *args, Py_ssize_t nargs)
{
    Py_buffer view;
    int width;
    if (!fragment_width(name, args, nargs, 2, 2, &view, &width))
        return NULL;
    PyObject *out = NULL;
    unsigned char *o;
    if (check_size(width)) {
        /* Dividing by 4, the largest width, bounds the product for each width allowed. */
        if (view.len > PY_SSIZE_T_MAX / 4)
            PyErr_SetString(PyExc_MemoryError, "not enough memory for output buffer");
        else if ((out = new_bytes(view.len * width, &o)) != NULL) {
            const unsigned char *p = view.buf;
            if (width == 2) {
                Py_ssize_t i = 0;
#if !PY_BIG_ENDIAN
                /* Four samples a store. */
                for (; i + 4 <= view.len; i += 4) {
                    /* Packs four table entries with the first in the lowest bits, which land first
                       in memory on a little-endian machine; hence the condition around this loop. */
                    uint64_t four = (uint64_t)(uint16_t)table[p[i]] | (uint64_t)(uint16_t)table[p[i + 1]] << 16 |
                                    (uint64_t)(uint16_t)table[p[i + 2]] << 32 |
                                    (uint64_t)(uint16_t)table[p[i + 3]] << 48;
                    memcpy(o + 2 * i, &four, 8);
                }
#endif
                /* Handles the last 0 to 3 samples, or the whole fragment where the packed loop is
                   compiled out. */
                for (; i < view.len; i++)
                    memcpy(o + 2 * i, &table[p[i]], 2);
            } else {
                /* Table entries are 16-bit, so shifting by 16 brings them to full scale, from
                   where set_full cuts them to the width asked for. */
                for (Py_ssize_t i = 0; i < view.len; i++)
                    set_full(o + i * width, width, (int32_t)((uint32_t)(int32_t)table[p[i]] << 16));
            }
        }
    }
    PyBuffer_Release(&view);
    return out;
}

FRAGMENT_FUNCTION(ulaw2lin)
{
    (void)module;
    return law_to_linear("ulaw2lin", ulaw_to_16, args, nargs);
}

FRAGMENT_FUNCTION(alaw2lin)
{
    (void)module;
    return law_to_linear("alaw2lin", alaw_to_16, args, nargs);
}

FRAGMENT_FUNCTION(lin2adpcm)
{
    (void)module;
    Py_buffer view;
    int width, value, index;
    if (!fragment_width("lin2adpcm", args, nargs, 3, 3, &view, &width))
        return NULL;
    PyObject *out = NULL, *data = NULL;
    unsigned char *o;
    /* Two 4-bit codes share a byte, so the output is half the sample count in bytes. The state is
       parsed before the allocation, leaving nothing to free when it is refused. */
    if (check_frames(view.len, width) && adpcm_state("lin2adpcm", args[2], &value, &index) &&
        (data = new_bytes(per_width(view.len, width) / 2, &o)) != NULL) {
        const unsigned char *p = view.buf;
        Py_ssize_t n = per_width(view.len, width);
        if (width == 2) {
            Py_ssize_t i = 0;
            for (; i + 2 <= n; i += 2) {
                /* The first code is computed in its own statement because each call changes the
                   state, and C does not fix the order in which the operands of | are evaluated. */
                int high = adpcm_encode_one(get_raw(p + 2 * i, 2), &value, &index);
                *o++ = (unsigned char)(high << 4 | adpcm_encode_one(get_raw(p + 2 * i + 2, 2), &value, &index));
            }
            /* A sample without a partner yields no byte but still moves the state that is
               returned. */
            if (i < n)
                adpcm_encode_one(get_raw(p + 2 * i, 2), &value, &index);
        } else {
            for (Py_ssize_t i = 0; i < n; i++) {
                /* The coder works on 16-bit values, so other widths are scaled first: the 8-bit
                   sample 5 enters as 1280. */
                int code = adpcm_encode_one(get_full(p + i * width, width) >> 16, &value, &index);
                /* The first sample of each pair goes in the high half. */
                if ((i & 1) == 0)
                    *o = (unsigned char)(code << 4);
                else
                    *o++ |= (unsigned char)code;
            }
        }
        out = adpcm_result(data, value, index);
    }
    PyBuffer_Release(&view);
    return out;
}

FRAGMENT_FUNCTION(adpcm2lin)
{
    (void)module;
    Py_buffer view;
    int width, value, index;
    if (!fragment_width("adpcm2lin", args, nargs, 3, 3, &view, &width))
        return NULL;
    PyObject *out = NULL, *data = NULL;
    unsigned char *o;
    if (check_size(width) && adpcm_state("adpcm2lin", args[2], &value, &index)) {
        /* Each input byte becomes two samples of up to 4 bytes, a factor of 8 at most. */
        if (view.len > PY_SSIZE_T_MAX / 8)
            PyErr_SetString(PyExc_MemoryError, "not enough memory for output buffer");
        else if ((data = new_bytes(view.len * 2 * width, &o)) != NULL) {
            const unsigned char *p = view.buf;
            if (width == 2) {
                int16_t *w = (int16_t *)(void *)o;
                for (Py_ssize_t i = 0; i < view.len; i++) {
                    /* The high half is decoded first, matching the order in which lin2adpcm packs
                       the pair; the state runs on from one half to the next. */
                    w[2 * i] = (int16_t)adpcm_decode_one(p[i] >> 4, &value, &index);
                    w[2 * i + 1] = (int16_t)adpcm_decode_one(p[i] & 0xF, &value, &index);
                }
            } else {
                for (Py_ssize_t i = 0; i < 2 * view.len; i++) {
                    /* Here i counts codes, not bytes: even ones take the high half of byte i / 2,
                       odd ones the low half. */
                    int code = i & 1 ? p[i >> 1] & 0xF : p[i >> 1] >> 4;
                    int v = adpcm_decode_one(code, &value, &index);
                    /* Shifted as unsigned because v may be negative, then reduced to the output
                       width. */
                    set_full(o + i * width, width, (int32_t)((uint32_t)v << 16));
                }
            }
            out = adpcm_result(data, value, index);
        }
    }
    PyBuffer_Release(&view);
    return out;
}

/* Euclid's method. With b = 0 it returns a, so the default weights 1 and 0 divide by 1; 44100 and
   48000 give 300. */
static long long gcd(long long a, long long b)
{
    while (b > 0) {
        long long t = a % b;
        a = b;
        b = t;
    }
    return a;
}

FRAGMENT_FUNCTION(ratecv)
{
    (void)module;
    Py_buffer view;
    int width, channels, inrate, outrate, wa = 1, wb = 0;
    if (!fragment_width("ratecv", args, nargs, 6, 8, &view, &width))
        return NULL;
    PyObject *out = NULL;
    /* Set to NULL before the first jump to done, which frees both on each path. */
    int32_t *prev = NULL, *cur = NULL;
    if (!get_int(args[2], &channels) || !get_int(args[3], &inrate) || !get_int(args[4], &outrate) ||
        (nargs > 6 && !get_int(args[6], &wa)) || (nargs > 7 && !get_int(args[7], &wb)))
        goto done;
    PyObject *state = args[5];
    if (!check_size(width))
        goto done;
    if (channels < 1) {
        PyErr_SetString(audioop_error, "# of channels should be >= 1");
        goto done;
    }
    /* Keeps the frame size in bytes within an int; the test divides so that it cannot overflow
       itself. */
    if (width > INT_MAX / channels) {
        PyErr_SetString(PyExc_OverflowError, "width * nchannels too big for a C int");
        goto done;
    }
    Py_ssize_t frame = (Py_ssize_t)width * channels;
    if (wa < 1 || wb < 0) {
        PyErr_SetString(audioop_error, "weightA should be >= 1, weightB should be >= 0");
        goto done;
    }
    if (view.len % frame != 0) {
        PyErr_SetString(audioop_error, "not a whole number of frames");
        goto done;
    }
    if (inrate <= 0 || outrate <= 0) {
        PyErr_SetString(audioop_error, "sampling rate not > 0");
        goto done;
    }
    /* Only the ratio of the rates matters, so both are reduced: 44100 to 48000 becomes 147 to 160.
       The phase d counts in these reduced units, so the rates must stay the same across calls that
       pass the state on. */
    long long g = gcd(inrate, outrate);
    long long in = inrate / g, outr = outrate / g;
    g = gcd(wa, wb);
    double weight_a = (double)(wa / g), weight_b = (double)(wb / g);

    /* prev and cur hold, per channel, the two latest input frames at full scale after filtering.
       Zeroed, they let a new stream start from silence. */
    prev = PyMem_Calloc((size_t)channels, sizeof *prev);
    cur = PyMem_Calloc((size_t)channels, sizeof *cur);
    if (prev == NULL || cur == NULL) {
        PyErr_NoMemory();
        goto done;
    }
    long long d;
    if (state == Py_None) {
        /* With this phase the first input frame brings d to 0, so the first output frame equals it
           when the default weights are used. */
        d = -outr;
    } else {
        int dstate;
        PyObject *samples;
        if (!PyTuple_Check(state)) {
            PyErr_SetString(PyExc_TypeError, "state must be a tuple or None");
            goto done;
        }
        if (!PyArg_ParseTuple(state, "iO!;ratecv(): illegal state argument", &dstate, &PyTuple_Type, &samples))
            goto done;
        /* The pairs fill arrays of channels entries, so their number must match exactly. */
        if (PyTuple_GET_SIZE(samples) != channels) {
            PyErr_SetString(audioop_error, "illegal state argument");
            goto done;
        }
        for (int c = 0; c < channels; c++) {
            PyObject *pair = PyTuple_GET_ITEM(samples, c);
            int a, b;
            if (!PyTuple_Check(pair)) {
                PyErr_SetString(PyExc_TypeError, "ratecv(): illegal state argument");
                goto done;
            }
            if (!PyArg_ParseTuple(pair, "ii;ratecv(): illegal state argument", &a, &b))
                goto done;
            /* Same order as the pairs built at the end of a call: previous value, then current. */
            prev[c] = a;
            cur[c] = b;
        }
        d = dstate;
    }

    /* The output is sized for exactly the frames this call makes: a frame
     * is made each time the phase d is not negative, a frame consumed each
     * time it is. */
    Py_ssize_t frames = view.len / frame;
    /* Each input frame adds outr to the phase and each output frame takes in away. From 8000 to
       16000 Hz, in = 1 and outr = 2; three frames from d = -2 reach 4, so 5 output frames are
       made. The 128-bit type keeps the product from overflowing. */
    __int128 reach = (__int128)d + (__int128)frames * outr;
    /* The negative case is tested apart because C division rounds toward zero: a reach of -1 with
       in = 2 would otherwise count one frame. */
    __int128 made = reach < 0 ? 0 : reach / in + 1;
    if (made > PY_SSIZE_T_MAX / frame) {
        PyErr_SetString(PyExc_MemoryError, "not enough memory for output buffer");
        goto done;
    }
    unsigned char *o;
    PyObject *data = new_bytes((Py_ssize_t)made * frame, &o);
    if (data == NULL)
        goto done;
    const unsigned char *p = view.buf;
    Py_ssize_t left = frames;
    for (;;) {
        /* Consumes input until the phase allows an output frame. The whole function finishes
           inside this loop, when a frame is needed and none is left. */
        while (d < 0) {
            if (left == 0) {
                PyObject *pairs = PyTuple_New(channels);
                if (pairs == NULL) {
                    /* On these failure paths data is not yet owned by a result, so it is released
                       by hand. */
                    Py_DECREF(data);
                    goto done;
                }
                for (int c = 0; c < channels; c++) {
                    PyObject *pair = Py_BuildValue("(ii)", prev[c], cur[c]);
                    if (pair == NULL) {
                        Py_DECREF(pairs);
                        Py_DECREF(data);
                        goto done;
                    }
                    PyTuple_SET_ITEM(pairs, c, pair);
                }
                /* The N codes pass the references to data and pairs into the result. The phase
                   lies between -1 and the negative of the larger reduced rate, or that of the
                   state passed in, so it fits the int that the next call parses. */
                out = Py_BuildValue("(N(LN))", data, d, pairs);
                goto done;
            }
            for (int c = 0; c < channels; c++) {
                /* Saved before cur is overwritten, and used twice: as the filter's memory and as
                   the left end of the interpolation. With weights 1 and 1, an old value of 0 and
                   an input of 1000 give 500. */
                prev[c] = cur[c];
                double v = get_full(p, width);
                p += width;
                /* A first-order filter of the input by the weights. */
                cur[c] = to_int((weight_a * v + weight_b * (double)prev[c]) / (weight_a + weight_b));
            }
            left--;
            d += outr;
        }
        while (d >= 0) {
            for (int c = 0; c < channels; c++) {
                /* Linear interpolation between the two frames: d = 0 gives cur, and with outr = 2,
                   d = 1 gives their midpoint. */
                double v = ((double)prev[c] * (double)d + (double)cur[c] * (double)(outr - d)) / (double)outr;
                set_full(o, width, to_int(v));
                o += width;
            }
            d -= in;
        }
    }
/* Shared exit for success and failure. PyMem_Free accepts NULL, and out is NULL unless the result
   was built. */
done:
    PyMem_Free(prev);
    PyMem_Free(cur);
    PyBuffer_Release(&view);
    return out;
}

/* --- Comparisons of 16-bit fragments -------------------------------------- */

static double dot(const int16_t *a, const int16_t *b, Py_ssize_t n)
{
    /* A product of two 16-bit samples is at most 2**30, so sums over up to 2**23 samples are exact
       in a double. */
    double sum = 0.0;
    for (Py_ssize_t i = 0; i < n; i++)
        sum += (double)a[i] * (double)b[i];
    return sum;
}

/* Opens two 16-bit fragments. On success the caller must release both views; on failure neither is
   held. */
static int two_fragments(const char *name, PyObject *const *args, Py_ssize_t nargs, Py_buffer *a, Py_buffer *b)
{
    if (!check_count(name, nargs, 2, 2) || !get_buffer(name, 1, args[0], a))
        return 0;
    if (!get_buffer(name, 2, args[1], b)) {
        PyBuffer_Release(a);
        return 0;
    }
    if ((a->len & 1) || (b->len & 1)) {
        PyErr_SetString(audioop_error, "Strings should be even-sized");
        PyBuffer_Release(a);
        PyBuffer_Release(b);
        return 0;
    }
    return 1;
}

FRAGMENT_FUNCTION(findfactor)
{
    (void)module;
    Py_buffer a, b;
    if (!two_fragments("findfactor", args, nargs, &a, &b))
        return NULL;
    PyObject *out = NULL;
    if (a.len != b.len) {
        PyErr_SetString(audioop_error, "Samples should be same size");
    } else {
        Py_ssize_t n = a.len / 2;
        /* The least-squares factor is the product sum of both fragments over the energy of the
           reference: {2, 4} against {1, 2} gives 10 / 5 = 2. */
        double rr = dot(b.buf, b.buf, n);
        double ar = dot(a.buf, b.buf, n);
        out = PyFloat_FromDouble(ar / rr);
    }
    PyBuffer_Release(&a);
    PyBuffer_Release(&b);
    return out;
}

FRAGMENT_FUNCTION(findfit)
{
    (void)module;
    Py_buffer a, b;
    if (!two_fragments("findfit", args, nargs, &a, &b))
        return NULL;
    PyObject *out = NULL;
    Py_ssize_t n1 = a.len / 2, n2 = b.len / 2;
    /* The reference has to fit into the fragment at least once; equal lengths leave offset 0 as
       the only candidate. */
    if (n1 < n2) {
        PyErr_SetString(audioop_error, "First sample should be longer");
    } else {
        const int16_t *x = a.buf, *r = b.buf;
        double rr = dot(r, r, n2);
        /* The window energy xx is slid along below, while xr is summed anew at each offset because
           the pairing of samples changes. The time therefore grows with the number of offsets
           times n2. */
        double xx = dot(x, x, n2);
        double xr = dot(x, r, n2);
        /* The residue of the best scaling of the window onto the reference. */
        double best = (rr * xx - xr * xr) / xx;
        Py_ssize_t at = 0;
        for (Py_ssize_t j = 1; j <= n1 - n2; j++) {
            /* The sample that leaves the window and the one that enters it. For x = {0, 1, 2, 0}
               and r = {1, 2}, the step to offset 1 makes xx = 1 + 4 - 0 = 5, xr = 5 and the
               residue 0, so the result is (1, 1.0). */
            double gone = x[j - 1], come = x[j + n2 - 1];
            xx = xx + come * come - gone * gone;
            xr = dot(x + j, r, n2);
            double residue = (rr * xx - xr * xr) / xx;
            /* The strict comparison keeps the earliest of equally good offsets. */
            if (residue < best) {
                best = residue;
                at = j;
            }
        }
        /* The offset is in samples, and the factor is computed as in findfactor, for the chosen
           window. */
        out = Py_BuildValue("(nf)", at, dot(x + at, r, n2) / rr);
    }
    PyBuffer_Release(&a);
    PyBuffer_Release(&b);
    return out;
}

FRAGMENT_FUNCTION(findmax)
{
    (void)module;
    Py_buffer view;
    Py_ssize_t length;
    if (!check_count("findmax", nargs, 2, 2) || !get_buffer("findmax", 1, args[0], &view))
        return NULL;
    PyObject *out = NULL;
    /* The length counts samples, not bytes; it may equal the whole fragment, which leaves offset
       0. */
    if (get_ssize(args[1], &length)) {
        const int16_t *x = view.buf;
        Py_ssize_t n = view.len / 2;
        if (view.len & 1) {
            PyErr_SetString(audioop_error, "Strings should be even-sized");
        } else if (length < 0 || n < length) {
            PyErr_SetString(audioop_error, "Input sample should be longer");
        } else {
            double energy = dot(x, x, length), best = energy;
            Py_ssize_t at = 0;
            for (Py_ssize_t j = 1; j <= n - length; j++) {
                double gone = x[j - 1], come = x[j + length - 1];
                /* Updating by one sample in and one out keeps the scan linear. For {1, 3, 2} and
                   length 1 the energies are 1, 9 and 4, so the result is 1; ties keep the earlier
                   offset. */
                energy = energy + come * come - gone * gone;
                if (energy > best) {
                    best = energy;
                    at = j;
                }
            }
            out = PyLong_FromSsize_t(at);
        }
    }
    PyBuffer_Release(&view);
    return out;
}

/* --- Module --------------------------------------------------------------- */

#define ENTRY(fname, doc) {#fname, (PyCFunction)(void (*)(void))audioop_##fname, METH_FASTCALL, doc}

/* ENTRY turns each name into both the Python name and the audioop_ function, which takes its
   arguments as a C array under METH_FASTCALL. The "--" line in a doc string separates the
   signature that Python's introspection reads from the description. The NULL entry ends the table. */
static PyMethodDef methods[] = {
    ENTRY(add, "add(fragment1, fragment2, width, /)\n--\n\nSample-by-sample sum of two fragments, clipped."),
    ENTRY(adpcm2lin, "adpcm2lin(fragment, width, state, /)\n--\n\nDecodes 4-bit IMA ADPCM; returns (samples, state)."),
    ENTRY(alaw2lin, "alaw2lin(fragment, width, /)\n--\n\nG.711 A-law bytes to linear samples."),
    ENTRY(avg, "avg(fragment, width, /)\n--\n\nThe mean of the samples, rounded down."),
    ENTRY(avgpp, "avgpp(fragment, width, /)\n--\n\nThe mean peak-to-peak value."),
    ENTRY(bias, "bias(fragment, width, bias, /)\n--\n\nAdds bias to every sample, wrapping around."),
    ENTRY(byteswap, "byteswap(fragment, width, /)\n--\n\nReverses the bytes of every sample."),
    ENTRY(cross, "cross(fragment, width, /)\n--\n\nThe number of zero crossings."),
    ENTRY(findfactor, "findfactor(fragment, reference, /)\n--\n\nThe factor F minimising rms(add(fragment, "
                      "mul(reference, 2, -F), 2)) (16-bit samples)."),
    ENTRY(findfit, "findfit(fragment, reference, /)\n--\n\n(offset, factor) where reference best fits in fragment "
                   "(16-bit samples)."),
    ENTRY(findmax, "findmax(fragment, length, /)\n--\n\nThe offset of the window of length samples with the most "
                   "energy (16-bit samples)."),
    ENTRY(getsample, "getsample(fragment, width, index, /)\n--\n\nThe value of sample index."),
    ENTRY(lin2adpcm, "lin2adpcm(fragment, width, state, /)\n--\n\nEncodes 4-bit IMA ADPCM; returns (bytes, state)."),
    ENTRY(lin2alaw, "lin2alaw(fragment, width, /)\n--\n\nLinear samples to G.711 A-law bytes."),
    ENTRY(lin2lin, "lin2lin(fragment, width, newwidth, /)\n--\n\nConverts samples between widths."),
    ENTRY(lin2ulaw, "lin2ulaw(fragment, width, /)\n--\n\nLinear samples to G.711 u-law bytes."),
    ENTRY(max, "max(fragment, width, /)\n--\n\nThe largest absolute sample value."),
    ENTRY(maxpp, "maxpp(fragment, width, /)\n--\n\nThe largest peak-to-peak value."),
    ENTRY(minmax, "minmax(fragment, width, /)\n--\n\n(minimum, maximum) of the samples."),
    ENTRY(mul, "mul(fragment, width, factor, /)\n--\n\nEvery sample times factor, clipped."),
    ENTRY(ratecv, "ratecv(fragment, width, nchannels, inrate, outrate, state, weightA=1, weightB=0, /)\n--\n\n"
                  "Converts the frame rate; returns (fragment, state)."),
    ENTRY(reverse, "reverse(fragment, width, /)\n--\n\nThe samples in reverse order."),
    ENTRY(rms, "rms(fragment, width, /)\n--\n\nThe root mean square of the samples."),
    ENTRY(tomono, "tomono(fragment, width, lfactor, rfactor, /)\n--\n\nStereo to mono: left * lfactor + right * "
                  "rfactor."),
    ENTRY(tostereo, "tostereo(fragment, width, lfactor, rfactor, /)\n--\n\nMono to stereo: each sample times "
                    "lfactor and rfactor."),
    ENTRY(ulaw2lin, "ulaw2lin(fragment, width, /)\n--\n\nG.711 u-law bytes to linear samples."),
    {NULL, NULL, 0, NULL},
};

/* The size -1 tells Python that the module keeps its state in C globals, here the error class and
   the tables, and does not support separate copies per interpreter. */
static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "qelzanthe2._audioop", "Operations on fragments of linear, G.711 and IMA ADPCM samples.",
    -1, methods, NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit__audioop(void)
{
    /* Runs before the module object exists, so no function can be called with empty tables. */
    init_tables();
    PyObject *m = PyModule_Create(&module_def);
    if (m == NULL)
        return NULL;
    /* Created once and kept: a repeated initialisation reuses the class, so code that caught the
       earlier one still matches. */
    if (audioop_error == NULL) {
        audioop_error = PyErr_NewExceptionWithDoc("qelzanthe2.audioop.error",
                                                  "A fragment, width or state the operation does not take.", NULL,
                                                  NULL);
        if (audioop_error == NULL) {
            Py_DECREF(m);
            return NULL;
        }
    }
    /* PyModule_AddObject takes over a reference only when it succeeds. This extra one is for the
       module, while the static pointer keeps its own; on failure the extra one is given back
       together with the module. */
    Py_INCREF(audioop_error);
    if (PyModule_AddObject(m, "error", audioop_error) < 0) {
        Py_DECREF(audioop_error);
        Py_DECREF(m);
        return NULL;
    }
    return m;
}
