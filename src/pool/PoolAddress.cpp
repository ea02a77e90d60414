/*
 * Tells server URIs from other state values, renders an address for display with its password as
 * "***", and derives a pool's name from its number space. MaskedAddress picks the URI or the
 * keyword rules by IsServerAddress; MaskKeywords serves both, on a URI's query or on the whole
 * string. No state is kept between calls.
 */
#include "ServerPool.h"

#include <cctype>

namespace pool {

namespace {

// A text shorter than the head compares unequal, so no length test is needed first.
bool StartsWith(const std::string &text, const std::string &head) {
    return text.compare(0, head.size(), head) == 0;
}

// Masks the value of every "password=" in a URI's query (up to '&') or a keyword string (one
// word, or a quoted value with backslash escapes).
std::string MaskKeywords(std::string text, bool uri) {
    const std::string key = "password";
    // The replacement lies behind the key, so the key's position stays valid and the search goes
    // on just after it, whatever length the value had.
    for (size_t at = 0; (at = text.find(key, at)) != std::string::npos; at += key.size()) {
        if (at > 0 &&
            (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_'))
            continue;
        size_t eq = at + key.size();
        // Only the keyword form allows spaces around the equals sign, as in "password = x".
        while (!uri && eq < text.size() && std::isspace(static_cast<unsigned char>(text[eq])))
            ++eq;
        if (eq >= text.size() || text[eq] != '=')
            continue;
        size_t from = eq + 1;
        while (!uri && from < text.size() && std::isspace(static_cast<unsigned char>(text[from])))
            ++from;
        size_t to = from;
        if (uri) {
            while (to < text.size() && text[to] != '&' && text[to] != '#')
                ++to;
        } else if (to < text.size() && text[to] == '\'') {
            // A backslash takes the next character with it, so the escaped quote in 'a\'b' does
            // not end the value.
            for (++to; to < text.size() && text[to] != '\''; ++to)
                if (text[to] == '\\' && to + 1 < text.size())
                    ++to;
            // Takes in the closing quote; a value that never closes is masked to the end of the
            // text.
            to = to < text.size() ? to + 1 : to;
        } else {
            while (to < text.size() && !std::isspace(static_cast<unsigned char>(text[to])))
                ++to;
        }
        text.replace(from, to - from, "***");
    }
    return text;
}

} // namespace

bool IsServerAddress(const std::string &state) {
    return StartsWith(state, "postgresql://") || StartsWith(state, "postgres://");
}

std::string MaskedAddress(const std::string &address) {
    if (!IsServerAddress(address))
        return MaskKeywords(address, false);
    std::string text = address;
    const size_t authority = text.find("://") + 3;
    // Without a path, query or fragment the authority runs to the end of the text, and rfind below
    // then searches from there. Otherwise end - 1 cannot wrap, as authority is at least 3.
    const size_t end = text.find_first_of("/?#", authority);
    // The user part ends at the last '@' of the authority: a password may hold an '@' too.
    const size_t at = text.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
    if (at != std::string::npos && at >= authority) {
        const size_t colon = text.find(':', authority);
        if (colon != std::string::npos && colon < at)
            text.replace(colon + 1, at - colon - 1, "***");
    }
    // Looked up only now, because the replacement above may have moved everything behind it.
    const size_t query = text.find('?');
    if (query == std::string::npos)
        return text;
    return text.substr(0, query) + MaskKeywords(text.substr(query), true);
}

// Drops the five characters of "pool-": "pool-line3" gives "line3", while "format-u32le" stays as
// it is.
std::string PoolName(const production::Stamp &stamp) {
    const std::string &space = stamp.space;
    return StartsWith(space, "pool-") ? space.substr(5) : space;
}

} // namespace pool
