/* The data calls of Encoder and Decoder, compiled: samples or bytes in,
 * bytes out, with nothing between the caller and the engine's C interface
 * but a buffer check. The library itself is found and loaded by _capi (the
 * places the README lists); bind() hands this module the addresses of the
 * few functions it calls. */

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

typedef int32_t (*code_into_fn)(void *engine, const void *in, int64_t count, void *out, int64_t capacity,
                                int64_t *out_count);
typedef int64_t (*take_result_fn)(void *out, int64_t capacity);

static code_into_fn encode_into;
static code_into_fn decode_into;
static take_result_fn take_result;

/* Blocks at least this long, and the end of a stream (an encoder's last
 * blocks), are coded without the interpreter lock, so that other threads run
 * meanwhile: the program's and the batch's blocks of 4096 (a Vorbis block of
 * 4096 samples takes about 0.4 ms) included, the per-packet calls of 160
 * samples (the lock's round trip would be a large share of them) not. */
enum { LONG_BLOCK = 1024 };

typedef struct {
    PyObject_HEAD
    PyObject *dict;
    void *handle;
    unsigned char *out;
    Py_ssize_t capacity; /* bytes */
    int channels;
    char restart; /* the next data call starts a new stream first */
    char busy;
    char slow;             /* decode() goes through the Python side */
    PyObject *frombuffer;  /* numpy.frombuffer, and the dtype of results */
    PyObject *dtype;
    long long fed, made;   /* bytes in and samples out of the current stream */
} Stream;

static PyObject *Stream_new(PyTypeObject *type, PyObject *args, PyObject *kwargs)
{
    (void)args;
    (void)kwargs;
    Stream *self = (Stream *)type->tp_alloc(type, 0);
    if (self == NULL)
        return NULL;
    self->capacity = 1 << 16;
    self->out = PyMem_Malloc((size_t)self->capacity);
    if (self->out == NULL) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    return (PyObject *)self;
}

static void Stream_dealloc(Stream *self)
{
    PyObject_GC_UnTrack(self);
    Py_CLEAR(self->dict);
    Py_CLEAR(self->frombuffer);
    Py_CLEAR(self->dtype);
    PyMem_Free(self->out);
    Py_TYPE(self)->tp_free((PyObject *)self);
}

static int Stream_traverse(Stream *self, visitproc visit, void *arg)
{
    (void)arg;
    Py_VISIT(self->dict);
    Py_VISIT(self->frombuffer);
    Py_VISIT(self->dtype);
    return 0;
}

static int Stream_clear(Stream *self)
{
    Py_CLEAR(self->dict);
    Py_CLEAR(self->frombuffer);
    Py_CLEAR(self->dtype);
    return 0;
}

/* Raises through the Python side's own error for a failed call. */
static PyObject *fail(Stream *self, int32_t hr)
{
    PyObject *r = PyObject_CallMethod((PyObject *)self, "_fail", "i", (int)hr);
    Py_XDECREF(r);
    if (!PyErr_Occurred())
        PyErr_SetString(PyExc_RuntimeError, "engine call failed");
    return NULL;
}

static int reopen(Stream *self)
{
    self->restart = 0;
    self->fed = self->made = 0;
    PyObject *r = PyObject_CallMethod((PyObject *)self, "_reopen", NULL);
    if (r == NULL)
        return 0;
    Py_DECREF(r);
    return 1;
}

static int usable(Stream *self)
{
    if (self->handle == NULL) {
        PyObject *r = PyObject_CallMethod((PyObject *)self, "_closed", NULL);
        Py_XDECREF(r);
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_ValueError, "closed");
        return 0;
    }
    if (self->busy) {
        PyErr_SetString(PyExc_RuntimeError, "the stream is already in a call on another thread");
        return 0;
    }
    return 1;
}

/* One data call; `unit` is the size of an output element (2 for samples). */
static PyObject *run(Stream *self, code_into_fn fn, const void *in, int64_t count, int unit)
{
    /* An end of stream ends the one there is; data starts the next. */
    if (count > 0 && self->restart && !reopen(self))
        return NULL;
    int64_t made = 0;
    int32_t hr;
    int64_t capacity = self->capacity / unit;
    self->busy = 1;
    if (count >= LONG_BLOCK || count == 0) {
        Py_BEGIN_ALLOW_THREADS
        hr = fn(self->handle, in, count, self->out, capacity, &made);
        Py_END_ALLOW_THREADS
    } else {
        hr = fn(self->handle, in, count, self->out, capacity, &made);
    }
    self->busy = 0;
    if (hr < 0)
        return fail(self, hr);
    Py_ssize_t n = (Py_ssize_t)made * unit;
    if (fn == decode_into) {
        self->fed += count;
        self->made += made;
    }
    if (hr == 1) {
        /* It did not fit: the engine holds it for one take. */
        PyObject *result = PyBytes_FromStringAndSize(NULL, n);
        if (result == NULL)
            return NULL;
        if (take_result(PyBytes_AS_STRING(result), n) != n) {
            Py_DECREF(result);
            return fail(self, (int32_t)0x80004005);
        }
        unsigned char *bigger = PyMem_Realloc(self->out, (size_t)(n > 2 * self->capacity ? n : 2 * self->capacity));
        if (bigger != NULL) {
            self->capacity = n > 2 * self->capacity ? n : 2 * self->capacity;
            self->out = bigger;
        }
        return result;
    }
    return PyBytes_FromStringAndSize((const char *)self->out, n);
}

static int is_int16_format(const char *f)
{
    if (f == NULL)
        return 0;
    if (f[0] == '@' || f[0] == '=' || f[0] == '<')
        f++;
    return f[0] == 'h' && f[1] == 0;
}

static int is_byte_format(const char *f)
{
    return f == NULL || ((f[0] == 'B' || f[0] == 'b' || f[0] == 'c') && f[1] == 0);
}

static PyObject *Stream_encode(Stream *self, PyObject *samples)
{
    if (!usable(self))
        return NULL;
    if (PyBytes_CheckExact(samples)) {
        Py_ssize_t len = PyBytes_GET_SIZE(samples);
        if (len & 1) {
            PyErr_SetString(PyExc_ValueError, "a buffer of 16-bit samples has an even number of bytes");
            return NULL;
        }
        if (len == 0)
            return PyBytes_FromStringAndSize(NULL, 0); /* an empty block would end the stream */
        return run(self, encode_into, PyBytes_AS_STRING(samples), len >> 1, 1);
    }
    Py_buffer view;
    if (PyObject_CheckBuffer(samples) &&
        PyObject_GetBuffer(samples, &view, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) == 0) {
        int direct = (view.itemsize == 2 && is_int16_format(view.format) &&
                      (view.ndim <= 1 || (view.ndim == 2 && view.shape[1] == self->channels))) ||
                     (view.itemsize == 1 && is_byte_format(view.format) && view.ndim <= 1 && !(view.len & 1) &&
                      (PyByteArray_Check(samples) || PyMemoryView_Check(samples)));
        if (direct) {
            PyObject *r = view.len == 0 ? PyBytes_FromStringAndSize(NULL, 0)
                                        : run(self, encode_into, view.buf, view.len >> 1, 1);
            PyBuffer_Release(&view);
            return r;
        }
        PyBuffer_Release(&view);
    }
    PyErr_Clear();
    /* Everything else (floats, other byte orders, lists, wrong shapes) is
     * converted, or refused with its reason, by the Python side. */
    PyObject *data = PyObject_CallMethod((PyObject *)self, "_samples", "O", samples);
    if (data == NULL)
        return NULL;
    PyObject *r = PyBytes_GET_SIZE(data) == 0 ? PyBytes_FromStringAndSize(NULL, 0)
                                              : run(self, encode_into, PyBytes_AS_STRING(data),
                                                    PyBytes_GET_SIZE(data) >> 1, 1);
    Py_DECREF(data);
    return r;
}

static PyObject *Stream_encode_end(Stream *self, PyObject *unused)
{
    (void)unused;
    if (!usable(self))
        return NULL;
    return run(self, encode_into, NULL, 0, 1);
}

/* The samples (native 16-bit, as bytes) of a block of coded bytes; None
 * ends the stream. */
static PyObject *Stream_decode_bytes(Stream *self, PyObject *data)
{
    if (!usable(self))
        return NULL;
    Py_buffer view;
    if (data == Py_None)
        return run(self, decode_into, NULL, 0, 2);
    if (PyObject_GetBuffer(data, &view, PyBUF_SIMPLE) != 0)
        return NULL;
    /* Only None ends the stream: an empty block is no data. */
    PyObject *r = view.len == 0 ? PyBytes_FromStringAndSize(NULL, 0) : run(self, decode_into, view.buf, view.len, 2);
    PyBuffer_Release(&view);
    return r;
}

/* decode() of a decoder whose results are int16 arrays of a known channel
 * count: engine call and array in one step; anything else (a stream still
 * to tell its format, other dtypes, no numpy, bad arguments, an empty
 * result) is the Python side's _decode_slow. */
static PyObject *Stream_decode(Stream *self, PyObject *data)
{
    if (self->slow || self->handle == NULL || self->frombuffer == NULL)
        return PyObject_CallMethod((PyObject *)self, "_decode_slow", "O", data);
    if (!usable(self))
        return NULL;
    Py_buffer view;
    if (PyObject_GetBuffer(data, &view, PyBUF_SIMPLE) != 0) {
        PyErr_Clear();
        return PyObject_CallMethod((PyObject *)self, "_decode_slow", "O", data);
    }
    if (view.len == 0) {
        PyBuffer_Release(&view);
        return PyObject_CallMethod((PyObject *)self, "_decode_slow", "O", data);
    }
    PyObject *raw = run(self, decode_into, view.buf, view.len, 2);
    PyBuffer_Release(&view);
    if (raw == NULL)
        return NULL;
    Py_ssize_t n = PyBytes_GET_SIZE(raw);
    if (n == 0) {
        /* Nothing yet: the Python side asks the engine whether it refused. */
        PyObject *r = PyObject_CallMethod((PyObject *)self, "_empty", NULL);
        Py_DECREF(raw);
        return r;
    }
    PyObject *array = PyObject_CallFunctionObjArgs(self->frombuffer, raw, self->dtype, NULL);
    Py_DECREF(raw);
    if (array == NULL || self->channels <= 1)
        return array;
    PyObject *shaped = PyObject_CallMethod(array, "reshape", "ni", (Py_ssize_t)-1, self->channels);
    Py_DECREF(array);
    return shaped;
}

static PyObject *Stream_set_output(Stream *self, PyObject *args)
{
    PyObject *frombuffer, *dtype;
    int slow;
    if (!PyArg_ParseTuple(args, "OOp", &frombuffer, &dtype, &slow))
        return NULL;
    PyObject *fb = frombuffer == Py_None ? NULL : frombuffer;
    Py_XINCREF(fb);
    Py_XSETREF(self->frombuffer, fb);
    Py_INCREF(dtype);
    Py_XSETREF(self->dtype, dtype);
    self->slow = (char)slow;
    Py_RETURN_NONE;
}

static PyObject *Stream_count(Stream *self, PyObject *args)
{
    long long fed, made;
    if (!PyArg_ParseTuple(args, "LL", &fed, &made))
        return NULL;
    /* Negative: read only. */
    PyObject *r = Py_BuildValue("(LL)", self->fed, self->made);
    if (fed >= 0)
        self->fed = fed;
    if (made >= 0)
        self->made = made;
    return r;
}

static PyObject *Stream_set_handle(Stream *self, PyObject *args)
{
    unsigned long long handle;
    int channels;
    if (!PyArg_ParseTuple(args, "Ki", &handle, &channels))
        return NULL;
    self->handle = (void *)(uintptr_t)handle;
    self->channels = channels;
    Py_RETURN_NONE;
}

static PyObject *Stream_get_closed(Stream *self, void *unused)
{
    (void)unused;
    return PyBool_FromLong(self->handle == NULL);
}

static PyObject *Stream_get_restart(Stream *self, void *unused)
{
    (void)unused;
    return PyBool_FromLong(self->restart);
}

static int Stream_set_restart(Stream *self, PyObject *value, void *unused)
{
    (void)unused;
    int v = value == NULL ? 0 : PyObject_IsTrue(value);
    if (v < 0)
        return -1;
    self->restart = (char)v;
    return 0;
}

static PyMethodDef Stream_methods[] = {
    {"encode", (PyCFunction)Stream_encode, METH_O,
     "encode(samples)\n--\n\nBytes for `samples`: a numpy array (int16 in any byte order; float32 or float64 scaled "
     "by 32768 and clipped, NaN as 0; shape (frames,) or (frames, channels)), array('h') or a buffer of native "
     "16-bit values. Samples short of a codec frame are kept for the next call."},
    {"_encode_end", (PyCFunction)Stream_encode_end, METH_NOARGS, NULL},
    {"_decode_bytes", (PyCFunction)Stream_decode_bytes, METH_O, NULL},
    {"_decode", (PyCFunction)Stream_decode, METH_O,
     "decode(data)\n--\n\nSamples for the bytes `data` (bytes or any buffer): shape (frames,) for one channel, "
     "(frames, channels) for more. Bytes short of a codec frame are kept for the next call."},
    {"_set_output", (PyCFunction)Stream_set_output, METH_VARARGS, NULL},
    {"_count", (PyCFunction)Stream_count, METH_VARARGS, NULL},
    {"_set_handle", (PyCFunction)Stream_set_handle, METH_VARARGS, NULL},
    {NULL, NULL, 0, NULL},
};

static PyGetSetDef Stream_getset[] = {
    {"closed", (getter)Stream_get_closed, NULL, "True once close() was called.", NULL},
    {"_restart", (getter)Stream_get_restart, (setter)Stream_set_restart, NULL, NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

static PyTypeObject StreamType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "qelzanthe2._engine.Stream",
    .tp_basicsize = sizeof(Stream),
    .tp_dealloc = (destructor)Stream_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "The compiled part of an encoder or decoder.",
    .tp_traverse = (traverseproc)Stream_traverse,
    .tp_clear = (inquiry)Stream_clear,
    .tp_methods = Stream_methods,
    .tp_getset = Stream_getset,
    .tp_dictoffset = offsetof(Stream, dict),
    .tp_new = Stream_new,
};

static PyObject *bind(PyObject *module, PyObject *args)
{
    (void)module;
    unsigned long long enc, dec, take;
    if (!PyArg_ParseTuple(args, "KKK", &enc, &dec, &take))
        return NULL;
    if (enc == 0 || dec == 0 || take == 0) {
        PyErr_SetString(PyExc_ValueError, "bind() takes the addresses of the three functions");
        return NULL;
    }
    encode_into = (code_into_fn)(uintptr_t)enc;
    decode_into = (code_into_fn)(uintptr_t)dec;
    take_result = (take_result_fn)(uintptr_t)take;
    Py_RETURN_NONE;
}

static PyMethodDef module_methods[] = {
    {"bind", bind, METH_VARARGS,
     "bind(encode_into, decode_into, take_result)\n--\n\nThe addresses of the engine's qz_encode_into, "
     "qz_decode_into and qz_take_result."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "qelzanthe2._engine", "The compiled data path of Encoder and Decoder.", -1,
    module_methods, NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit__engine(void)
{
    if (PyType_Ready(&StreamType) < 0)
        return NULL;
    PyObject *m = PyModule_Create(&module_def);
    if (m == NULL)
        return NULL;
    Py_INCREF(&StreamType);
    if (PyModule_AddObject(m, "Stream", (PyObject *)&StreamType) < 0) {
        Py_DECREF(&StreamType);
        Py_DECREF(m);
        return NULL;
    }
    return m;
}
