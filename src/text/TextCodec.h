#pragma once
// The configuration files and hex files are byte texts written on either platform: UTF-8 where
// they came from a modern editor, Windows-1252 where they came from the old Windows tool. The
// string write in ASCII mode sends one Windows-1252 byte per character.

#include <cstddef>
#include <string>

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const std::string &bytes);

// Valid UTF-8 comes back unchanged; any other text is read as Windows-1252. The five bytes that
// Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become U+0081 ... U+009D, as
// Windows converts them, so every byte text decodes to something and re-encodes to itself.
std::string DecodeToUtf8(const std::string &bytes);

// UTF-8 text to one Windows-1252 byte per character. On success out holds the bytes and the
// result is true. A character without such a byte (or a malformed UTF-8 sequence) gives false,
// leaves out empty and stores the 0-based character index of the first such character in
// *badIndex when badIndex is given. No replacement byte is ever produced.
bool EncodeCp1252(const std::string &utf8, std::string &out, size_t *badIndex = nullptr);
