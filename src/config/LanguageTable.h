#pragma once
// One section of language.ini: the window caption, the captions of the main window's controls
// and the twenty messages. Values are the file's bytes; a missing key gives the empty text, which
// still replaces the caption or message part.

#include "IniFile.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

// "Titel" (the window caption) first, then the control names, in the order they are applied.
const std::vector<std::string> &CaptionKeys();

struct MessageText {
    std::string title, text;
};

struct LanguageTexts {
    // (key, value) for every key of CaptionKeys(), in that order.
    std::vector<std::pair<std::string, std::string>> captions;
    // messages[0] is message 1 (MsgTitel1, MsgText1).
    std::array<MessageText, 20> messages;
};

LanguageTexts ReadLanguage(const IniFile &ini, const std::string &section);
