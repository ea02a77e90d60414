#pragma once
// Whole-file reading of the configuration files and hex files: bytes as they are, no decoding,
// no line-end conversion.

#include <cstdint>
#include <stdexcept>
#include <string>

// A file that exists but cannot be opened; what() names the file and the system's reason.
class FileOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file that opened but whose bytes could not be read: an I/O error. A file that shrinks while
// it is read is no error; the bytes still present are returned.
class FileReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Returns the bytes from offset up to end. A missing name, a directory or any other thing that is
// not a plain file gives the empty text without opening anything. A negative offset counts as 0;
// an end not above offset, or past the file, means the file's end; an offset at or past the end
// gives the empty text. offset 0 and end 0 read the whole file.
std::string LoadTextFile(const std::string &fileName, int32_t offset = 0, int32_t end = 0);
