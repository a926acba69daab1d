#pragma once
// File-name arguments taken the way Python's open() takes them.
#include <pybind11/pybind11.h>

#include <string>

namespace velkor::python {

namespace py = pybind11;

// The bytes that name the file: a str encoded with the filesystem encoding and its error
// handler (so a surrogate-escaped name gives back its original bytes), bytes as they are,
// or what an os.PathLike's __fspath__ returns, either of those. Anything else is a TypeError
// naming the argument; an embedded NUL is a ValueError, since it would cut the name short.
std::string path_argument(const py::handle& value, const char* argument);

}  // namespace velkor::python
