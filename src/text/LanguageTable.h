#pragma once
// One section of language.ini: the window caption, the captions of the main window's controls
// and the messages: the twenty of the message table, then those of later refusals. Values are the
// file's bytes; a missing key gives the empty text, which still replaces the caption or message
// part.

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

// Messages 21 and on report refusals the first twenty have no word for. A language.ini written
// before them lacks their keys; they then fall back to built-in English text. Their texts may
// hold %1, %2, ... for the details the window fills in. A number may be kept free for a message
// still to come: it has no text, built in or expected in language.ini.
constexpr size_t FirstAddedMessage = 21;
constexpr size_t MessageCount = 43;
const MessageText &BuiltInMessage(size_t number); // 21 to MessageCount
bool MessageInUse(size_t number);                 // 1 to MessageCount

struct LanguageTexts {
    // (key, value) for every key of CaptionKeys(), in that order.
    std::vector<std::pair<std::string, std::string>> captions;
    // messages[0] is message 1 (MsgTitel1, MsgText1).
    std::array<MessageText, MessageCount> messages;
};

LanguageTexts ReadLanguage(const IniFile &ini, const std::string &section);
