"""ctypes access to the JSON writer through the test-only libvdr_json_probe.so.

The library sits next to the module in the build directory. Each call renders
a compact JSON array of the given items and returns its bytes.
"""
import ctypes
import os
from pathlib import Path

_c_size_p = ctypes.POINTER(ctypes.c_size_t)


class JsonProbe:
    def __init__(self, build_dir):
        path = Path(build_dir) / "libvdr_json_probe.so"
        lib = ctypes.CDLL(os.fspath(path))
        lib.vdr_probe_free.argtypes = [ctypes.c_void_p]
        lib.vdr_probe_free.restype = None
        lib.vdr_probe_doubles.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, _c_size_p]
        lib.vdr_probe_strings.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_size_t, _c_size_p]
        lib.vdr_probe_ints.argtypes = [ctypes.c_void_p, ctypes.c_size_t, _c_size_p]
        lib.vdr_probe_uints.argtypes = [ctypes.c_void_p, ctypes.c_size_t, _c_size_p]
        for f in (lib.vdr_probe_doubles, lib.vdr_probe_strings, lib.vdr_probe_ints, lib.vdr_probe_uints):
            f.restype = ctypes.c_void_p
        self._lib = lib

    def _take(self, ptr, n):
        if not ptr:
            raise MemoryError("json probe")
        try:
            return ctypes.string_at(ptr, n.value)
        finally:
            self._lib.vdr_probe_free(ptr)

    # Input marshalling, kept apart so that a benchmark can time the writer alone.
    @staticmethod
    def double_array(values):
        return (ctypes.c_double * len(values))(*values)

    @staticmethod
    def string_arrays(values):
        """(concatenated bytes, offsets array, count) for strings or bytes."""
        parts = [v.encode("utf-8", "surrogatepass") if isinstance(v, str) else bytes(v) for v in values]
        offsets = [0]
        for p in parts:
            offsets.append(offsets[-1] + len(p))
        return b"".join(parts), (ctypes.c_uint64 * len(offsets))(*offsets), len(parts)

    def doubles_from(self, arr, nonfinite_zero=False):
        n = ctypes.c_size_t()
        return self._take(self._lib.vdr_probe_doubles(arr, len(arr), int(nonfinite_zero), ctypes.byref(n)), n)

    def strings_from(self, data, offsets, count):
        n = ctypes.c_size_t()
        return self._take(self._lib.vdr_probe_strings(data, offsets, count, ctypes.byref(n)), n)

    def doubles(self, values, nonfinite_zero=False):
        return self.doubles_from(self.double_array(values), nonfinite_zero)

    def strings(self, values):
        return self.strings_from(*self.string_arrays(values))

    def ints(self, values):
        n = ctypes.c_size_t()
        arr = (ctypes.c_int64 * len(values))(*values)
        return self._take(self._lib.vdr_probe_ints(arr, len(values), ctypes.byref(n)), n)

    def uints(self, values):
        n = ctypes.c_size_t()
        arr = (ctypes.c_uint64 * len(values))(*values)
        return self._take(self._lib.vdr_probe_uints(arr, len(values), ctypes.byref(n)), n)
