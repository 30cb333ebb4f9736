// The Python package's audioop functions, called through the interpreter as
// a script calls them: each step picks a function, a width and parameters,
// and a block of bytes as the fragment (every other step as a memoryview of
// the exact-size block, so that a read past its end is caught). States that
// a call returns go into the next call of that coder, and made-up states
// (phases and values out of range) are tried as well.
#include <Python.h>

#include <cstdlib>
#include <string_view>

#include "BlockDriver.h"

extern "C" PyObject* PyInit__audioop(void);

namespace {

PyObject* Module() {
    static PyObject* module = [] {
        // Python's own allocator would hide its blocks from the sanitizer.
        setenv("PYTHONMALLOC", "malloc", 1);
        PyImport_AppendInittab("_audioop", PyInit__audioop);
        Py_InitializeEx(0);
        PyObject* m = PyImport_ImportModule("_audioop");
        if (m == nullptr) {
            PyErr_Print();
            std::abort();
        }
        return m;
    }();
    return module;
}

const char* const kNames[] = {"add", "adpcm2lin", "alaw2lin", "avg", "avgpp", "bias", "byteswap",
                              "cross", "findfactor", "findfit", "findmax", "getsample", "lin2adpcm", "lin2alaw",
                              "lin2lin", "lin2ulaw", "max", "maxpp", "minmax", "mul", "ratecv", "reverse",
                              "rms", "tomono", "tostereo", "ulaw2lin"};

// A made-up state: sometimes None, sometimes values anywhere in int's range.
PyObject* AdpcmState(qel::fuzz::CBlockReader& in) {
    if (in.Byte() & 1) return Py_BuildValue("(ii)", static_cast<int16_t>(in.Word()), in.Byte() - 20);
    Py_RETURN_NONE;
}

PyObject* RatecvState(qel::fuzz::CBlockReader& in, int channels) {
    if (!(in.Byte() & 1) || channels < 1 || channels > 8) Py_RETURN_NONE;
    PyObject* pairs = PyTuple_New(channels);
    for (int c = 0; c < channels; ++c)
        PyTuple_SET_ITEM(pairs, c, Py_BuildValue("(ii)", static_cast<int32_t>(in.Word() << 16),
                                                 static_cast<int32_t>(in.Word() << 12)));
    return Py_BuildValue("(iN)", static_cast<int16_t>(in.Word()), pairs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PyObject* module = Module();
    qel::fuzz::CBlockReader in(data, size);
    PyObject* adpcm = nullptr;   // the last ADPCM state returned
    PyObject* ratecv = nullptr;  // the last ratecv state returned
    std::unique_ptr<uint8_t[]> block;
    size_t length = 0;
    for (int step = 0; !in.AtEnd(); ++step) {
        const int which = in.Byte() % (sizeof kNames / sizeof *kNames);
        const int width = in.Byte() % 6;  // 0 and 5 are refused
        const int number = static_cast<int16_t>(in.Word());
        const double factor = static_cast<int16_t>(in.Word()) / 256.0;
        const int channels = in.Byte() % 4;
        // Rates whose ratio keeps a result within a few megabytes.
        const int inrate = in.Word() % 400, outrate = in.Word() % 400;
        if (!in.NextBlock(block, length, 4096)) break;
        PyObject* fragment = step & 1 ? PyMemoryView_FromMemory(reinterpret_cast<char*>(block.get()),
                                                                static_cast<Py_ssize_t>(length), PyBUF_READ)
                                      : PyBytes_FromStringAndSize(reinterpret_cast<char*>(block.get()),
                                                                  static_cast<Py_ssize_t>(length));
        PyObject* half = PyBytes_FromStringAndSize(reinterpret_cast<char*>(block.get()),
                                                   static_cast<Py_ssize_t>(length / 2));
        PyObject* fn = PyObject_GetAttrString(module, kNames[which]);
        const std::string_view name = kNames[which];
        PyObject* result = nullptr;
        if (name == "add") {
            result = PyObject_CallFunction(fn, "OOi", half, half, width);
        } else if (name == "findfit" || name == "findfactor") {
            result = PyObject_CallFunction(fn, "OO", fragment, half);
        } else if (name == "findmax" || name == "getsample" || name == "bias" || name == "lin2lin") {
            result = name == "findmax" ? PyObject_CallFunction(fn, "Oi", fragment, number)
                                       : PyObject_CallFunction(fn, "Oii", fragment, width,
                                                               name == "lin2lin" ? number % 6 : number);
        } else if (name == "mul") {
            result = PyObject_CallFunction(fn, "Oid", fragment, width, factor);
        } else if (name == "tomono" || name == "tostereo") {
            result = PyObject_CallFunction(fn, "Oidd", fragment, width, factor, -factor / 3);
        } else if (name == "lin2adpcm" || name == "adpcm2lin") {
            PyObject* state = adpcm != nullptr && (number & 1) ? (Py_INCREF(adpcm), adpcm) : AdpcmState(in);
            result = PyObject_CallFunction(fn, "OiO", fragment, width, state);
            Py_DECREF(state);
            if (result != nullptr) Py_XSETREF(adpcm, (Py_INCREF(PyTuple_GET_ITEM(result, 1)), PyTuple_GET_ITEM(result, 1)));
        } else if (name == "ratecv") {
            PyObject* state = ratecv != nullptr && (number & 1) ? (Py_INCREF(ratecv), ratecv)
                                                                : RatecvState(in, channels);
            result = PyObject_CallFunction(fn, "OiiiiOii", fragment, width, channels, inrate, outrate, state,
                                           1 + (number & 3), (number >> 2) & 3);
            Py_DECREF(state);
            if (result != nullptr) Py_XSETREF(ratecv, (Py_INCREF(PyTuple_GET_ITEM(result, 1)), PyTuple_GET_ITEM(result, 1)));
        } else {
            result = PyObject_CallFunction(fn, "Oi", fragment, width);
        }
        // Refusals are answers: only a crash or a sanitizer report is a finding.
        if (result == nullptr) {
            if (!PyErr_Occurred()) std::abort();  // NULL without an exception is a fault
            PyErr_Clear();
        }
        Py_XDECREF(result);
        Py_DECREF(fn);
        Py_DECREF(half);
        if (PyMemoryView_Check(fragment)) {
            // The view must not outlive the block it shows.
            PyObject* r = PyObject_CallMethod(fragment, "release", nullptr);
            Py_XDECREF(r);
            PyErr_Clear();
        }
        Py_DECREF(fragment);
    }
    Py_XDECREF(adpcm);
    Py_XDECREF(ratecv);
    return 0;
}
