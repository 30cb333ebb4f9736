"""The package's build backend (PEP 517): compiles the two C modules with
setuptools' build_ext and writes the wheel itself, so that an offline
install needs nothing beyond the setuptools every virtual environment of
the system's interpreter has (no `wheel` package), and everything built
stays in temporary directories, never in the source tree."""

import base64
import csv
import hashlib
import io
import os
import shutil
import sys
import sysconfig
import tempfile
import zipfile

try:
    import tomllib
except ImportError:  # before 3.11
    import tomli as tomllib

_HERE = os.path.dirname(os.path.abspath(__file__))
_PACKAGE = "qelzanthe2"
_MODULES = ("_audioop", "_engine")


def _project():
    with open(os.path.join(_HERE, "pyproject.toml"), "rb") as f:
        return tomllib.load(f)["project"]


def _metadata(project):
    lines = ["Metadata-Version: 2.1", "Name: " + project["name"], "Version: " + project["version"],
             "Summary: " + project["description"], "Requires-Python: " + project["requires-python"]]
    for extra, requirements in project.get("optional-dependencies", {}).items():
        lines.append("Provides-Extra: " + extra)
        lines += ["Requires-Dist: %s; extra == \"%s\"" % (r, extra) for r in requirements]
    with open(os.path.join(_HERE, project["readme"]), encoding="utf-8") as f:
        readme = f.read()
    lines.append("Description-Content-Type: text/markdown")
    return "\n".join(lines) + "\n\n" + readme


def _tag():
    interpreter = "cp%d%d" % sys.version_info[:2]
    abi = interpreter + getattr(sys, "abiflags", "")
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return "%s-%s-%s" % (interpreter, abi, platform)


def _compile(work):
    """The built extension modules: {name in the package: path}."""
    from setuptools import Distribution, Extension
    # The results of the double arithmetic are the contract: no fused
    # multiply-adds.
    flags = [] if sys.platform == "win32" else ["-ffp-contract=off"]
    extensions = [Extension("%s.%s" % (_PACKAGE, m), [os.path.join(_HERE, _PACKAGE, m + ".c")],
                            libraries=[] if sys.platform == "win32" else ["m"], extra_compile_args=flags)
                  for m in _MODULES]
    dist = Distribution({"name": _PACKAGE, "ext_modules": extensions})
    build_ext = dist.get_command_obj("build_ext")
    build_ext.build_lib = os.path.join(work, "lib")
    build_ext.build_temp = os.path.join(work, "temp")
    build_ext.ensure_finalized()
    build_ext.run()
    out = {}
    for ext in extensions:
        path = os.path.join(build_ext.build_lib, build_ext.get_ext_filename(ext.name))
        out["%s/%s" % (_PACKAGE, os.path.basename(path))] = path
    return out


def _package_files():
    """{path in the wheel: path here} of the Python files and type stubs."""
    out = {}
    root = os.path.join(_HERE, _PACKAGE)
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d != "__pycache__"]
        for name in files:
            if name.endswith((".py", ".pyi")) or name == "py.typed":
                path = os.path.join(folder, name)
                out[os.path.relpath(path, _HERE).replace(os.sep, "/")] = path
    return out


def _record_hash(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def _tidy():
    # Importing this module from the source tree wrote its bytecode there.
    cache = os.path.join(_HERE, "__pycache__")
    for name in os.listdir(cache) if os.path.isdir(cache) else []:
        if name.startswith("qz_build."):
            os.remove(os.path.join(cache, name))
    if os.path.isdir(cache) and not os.listdir(cache):
        os.rmdir(cache)


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    project = _project()
    name, version = project["name"], project["version"]
    info = "%s-%s.dist-info" % (name, version)
    tag = _tag()
    work = tempfile.mkdtemp(prefix="qelzanthe2-build-")
    try:
        files = dict(_package_files())
        files.update(_compile(work))
        wheel_name = "%s-%s-%s.whl" % (name, version, tag)
        records = []
        with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as whl:
            def add(arcname, data):
                whl.writestr(arcname, data)
                records.append((arcname, _record_hash(data), str(len(data))))
            for arcname in sorted(files):
                with open(files[arcname], "rb") as f:
                    add(arcname, f.read())
            add(info + "/METADATA", _metadata(project).encode("utf-8"))
            add(info + "/WHEEL", ("Wheel-Version: 1.0\nGenerator: qz_build\nRoot-Is-Purelib: false\nTag: %s\n"
                                  % tag).encode())
            add(info + "/top_level.txt", (_PACKAGE + "\n").encode())
            record = io.StringIO()
            writer = csv.writer(record, lineterminator="\n")
            writer.writerows(records)
            writer.writerow((info + "/RECORD", "", ""))
            whl.writestr(info + "/RECORD", record.getvalue())
        return wheel_name
    finally:
        shutil.rmtree(work, ignore_errors=True)
        _tidy()


def build_sdist(sdist_directory, config_settings=None):
    import tarfile
    project = _project()
    base = "%s-%s" % (project["name"], project["version"])
    name = base + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz") as tar:
        for extra in ("pyproject.toml", "README.md", "qz_build.py"):
            tar.add(os.path.join(_HERE, extra), "%s/%s" % (base, extra))
        for arcname, path in sorted(_package_files().items()):
            tar.add(path, "%s/%s" % (base, arcname))
        for m in _MODULES:
            tar.add(os.path.join(_HERE, _PACKAGE, m + ".c"), "%s/%s/%s.c" % (base, _PACKAGE, m))
        info = io.BytesIO(("Metadata-Version: 2.1\nName: %s\nVersion: %s\n" % (project["name"],
                                                                                project["version"])).encode())
        entry = tarfile.TarInfo("%s/PKG-INFO" % base)
        entry.size = len(info.getvalue())
        tar.addfile(entry, info)
    _tidy()
    return name
