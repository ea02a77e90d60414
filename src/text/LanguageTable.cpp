/*
 * Gathers the window's texts for one language from an ini reader. ReadLanguage walks two fixed
 * lists: the caption keys, whose names are looked up as they stand, and the message numbers, from
 * which the key names are built. Messages from FirstAddedMessage on take the table in
 * BuiltInMessage as their default, while captions and earlier messages default to empty text. Both
 * lists are function-local statics, built at the first call and then shared by reference, so
 * callers may hold on to what they get.
 */
#include "LanguageTable.h"

// Each string is both the key looked up in the language section and the first half of the pair
// ReadLanguage returns. Renaming an entry therefore needs the same change in the language files,
// or the lookup misses and the caption becomes empty. IniFile ignores ASCII case in keys, so a
// difference in case alone does no harm.
const std::vector<std::string> &CaptionKeys() {
    static const std::vector<std::string> keys = {
        "Titel",
        "gbxSchnittstellenkonfiguration",
        "btnOeffneCOM",
        "btnSchliesseCOM",
        "lblComport",
        "lblGeraet",
        "lblAdresse",
        "lblSprache",
        "tstSchreiben",
        "gbxSchreiben",
        "lblSpeicheradresse",
        "lblMaxBytesSchreiben",
        "lblBytes2",
        "gbxMehrereBytesSchreiben",
        "lblGroesse2",
        "lblbytes3",
        "btnMehrereBytesSchreiben",
        "gbxHexDateiSchreiben",
        "lblPfad",
        "lblGroesse",
        "lblBytes",
        "btnHexDateiLaden",
        "btnHexDateiAnzeigen",
        "btnHexDateiSchreiben",
        "tstLesen",
        "gbxLesen",
        "lblAbAdresseLesen",
        "lblAnzahlBytesLesen",
        "btnLesen",
        "btnKomplettLesen",
        "btnSpeichern",
        "tstLoeschen",
        "gbxLoeschen",
        "gbxBereichLoeschen",
        "lblAbAdresseLoeschen",
        "lblAnzahlBytesLoeschen",
        "btnBereichLoeschen",
        "gbxAllesLoeschen",
        "btnKomplettLoeschen",
        // The Backups tab, after the three of the original layout.
        "tstSicherungen",
        "gbxOptionen",
        "cbxNachSchreibenPruefen",
        "cbxVorUeberschreibenSichern",
        "cbxNurGeaendertesSchreiben",
        "gbxSicherungen",
        "cbxNurDieserChip",
        "lvwSicherungen", // the column headers, separated by |
        "btnWiederherstellen",
        "btnSicherungLoeschen",
        "btnOrdnerOeffnen",
        // The Production tab.
        "tstProduktion",
        "gbxCharge",
        "lblAbbild",
        "btnAbbildLaden",
        "lblStempelAdresse",
        "lblFormat",
        "lblAnzahl",
        "rbnZaehler",
        "lblSchritt",
        "lblPool",
        "rbnListe",
        "btnListeLaden",
        "lblProtokoll",
        "btnProtokollWaehlen",
        "lblServer",
        "edtServer", // an entry's caption is its placeholder and tooltip
        "gbxLauf",
        "btnChargeStarten",
        "btnNaechsterChip",
        "btnChargeStoppen",
        "cbxChipsSichern",
        "lblNaechsteNummer",
        "lblBilanz",
        "lblLetzterChip",
    };
    return keys;
}

// The number must lie between FirstAddedMessage and MessageCount, since the index is not checked
// here. MessageInUse and ReadLanguage both test the number before they call.
const MessageText &BuiltInMessage(size_t number) {
    // A row's position is its message number: the first row is 21, the last 43, which makes 43 -
    // 21 + 1 = 23 rows. A row put in or taken out in the middle would renumber those after it, and
    // their MsgTitel and MsgText keys in existing language files would then belong to other
    // messages. New messages go at the end, together with a higher MessageCount; if only the count
    // grows, the extra rows are empty and count as unused. Placeholders go by number and not by
    // place: "Verify failed" names %3 before %2.
    static const MessageText added[MessageCount - FirstAddedMessage + 1] = {
        {"String too long", "A typed string carries at most 65535 bytes; this one has %1. "
                            "Nothing was written. Write it in two parts."},
        {"Character without a byte",
         "The character \"%1\" at position %2 has no single-byte code (Windows-1252). "
         "Nothing was written."},
        {"Address out of reach", "The adapter addresses only bytes 0 to 65535; this range reaches "
                                 "up to %1. Nothing was sent."},
        {"File too large", "The hex file holds more than 65536 bytes, more than one load carries. "
                           "Nothing was loaded."},
        {"File not saved", "Cannot create file \"%1\". %2"},
        {"Settings not saved", "The settings could not be stored. %1"},
        {"Adapter still sending",
         "The programmer adapter kept sending for several seconds, so no command was sent. Wait "
         "until it has finished, or switch it off and on, then try again."},
        {"Extra bytes after the read",
         "More bytes arrived than were asked for: after the last of the %1 bytes the line did not "
         "fall silent, so the data may be shifted and is not the EEPROM's alone. Nothing is shown. "
         "Check that no other device or program sends on this port, then read again."},
        {"Port gone",
         "The port of the programmer adapter went away (the adapter was unplugged, or its line "
         "hung up). The adapter had confirmed %1 of %2 bytes; after a write or an erase, the bytes "
         "after those may hold old or new data. The port has been closed: connect the adapter "
         "again, open the port and repeat the operation."},
        {"File with gaps",
         "The file holds its bytes in separate blocks: the addresses %1 to %2 hold nothing. The "
         "window writes one contiguous block; velmora-cli write writes such a file and leaves the "
         "gaps on the chip as they are. Nothing was loaded."},
        {"Write cut off",
         "The last write on this port was cut off while its data were being sent: %1 bytes from "
         "address %2, of which the adapter had confirmed %3. The adapter may still be waiting for "
         "the rest and would take every command as data, so nothing was sent; addresses %4 to %5 "
         "may now hold partial data. Switch the adapter off and on. Yes: it has been switched off "
         "and on, connect. No: leave the port closed."},
        {"Journal not kept",
         "The record of the write or erase could not be stored in the folder \"%1\": %2. Were "
         "the transfer cut off, the next one could not know of it, so nothing was sent. Make room "
         "there, or make the folder writable, then try again."},
        {"Verify failed",
         "Read back after the write, the chip does not hold what was written: address %1 holds "
         "%3 where %2 was written, and %4 bytes differ in all. Check the chip's write protection "
         "and the adapter, then write again."},
        {"Backup not stored",
         "The bytes about to be changed could not be kept in the backup folder \"%1\": %2. "
         "Nothing was written or erased. Make room there or make the folder writable, or turn "
         "off \"Back up before overwriting\" on the Backups tab."},
        {"Restore backup", "Write backup %1 of %2 (%3 bytes from address %4) back onto the chip? "
                           "It overwrites what the chip holds there."},
        {"Backup of another chip",
         "Backup %1 was taken from a %2 at device address %3; the chip connected is a %4 at "
         "device address %5. Nothing was restored."},
        {"Backup damaged",
         "The bytes of backup %1 do not match the size and CRC-32 its record names, so it is not "
         "restored. File: %2"},
        {"Delete backup", "Delete backup %1 of %2 (%3 bytes from address %4) for good?"},
        {"Restore complete", "Backup %1 is back on the chip."},
        {"Counter state refused",
         "The counter's state file %1 cannot be used: %2. It keeps the numbers already handed "
         "out, so nothing was sent. Restore the file the program wrote, or start the counter "
         "above %3."},
        {"Stamp refused", "The batch cannot start: %1. Nothing was sent."},
        {"Batch ended", "The batch has ended: %1."},
        {"No server address",
         "The Server entry holds no server address. Leave it empty to keep the counter on this "
         "computer, or give a PostgreSQL address beginning with postgresql://. Nothing was sent."},
    };
    // Message 21 is at index 0 and message 43 at index 22. A number below 21 would wrap around, as
    // size_t has no negative values.
    return added[number - FirstAddedMessage];
}

// The order of the tests matters: the range comes first, then the numbers below 21 are accepted
// without a look at the table, so BuiltInMessage is called just for numbers it holds. 0 and 44
// give false, 1 to 20 give true, and from 21 on a row with an empty title marks a number kept
// free.
bool MessageInUse(size_t number) {
    return number >= 1 && number <= MessageCount &&
           (number < FirstAddedMessage || !BuiltInMessage(number).title.empty());
}

// A section the reader does not have is no error: every lookup misses, so the captions and
// messages 1 to 20 come back empty and the later ones in built-in English.
LanguageTexts ReadLanguage(const IniFile &ini, const std::string &section) {
    LanguageTexts texts;
    texts.captions.reserve(CaptionKeys().size());
    // A pair is stored even when its key is missing, so captions[i] belongs to CaptionKeys()[i].
    for (const std::string &key : CaptionKeys())
        texts.captions.emplace_back(key, ini.ReadString(section, key, ""));
    // n is the message number and counts from 1, as the key names do; the array index is one less.
    for (size_t n = 1; n <= texts.messages.size(); ++n) {
        MessageText &message = texts.messages[n - 1];
        const bool added = n >= FirstAddedMessage;
        // Below 21 there is no row to ask for, so the default is an empty message.
        const MessageText fallback = added ? BuiltInMessage(n) : MessageText{};
        // Title and text fall back separately: a file with MsgTitel25 but no MsgText25 gives its
        // own title above the English text. A key present with an empty value stays empty, because
        // ReadString uses the default just for missing keys.
        message.title = ini.ReadString(section, "MsgTitel" + std::to_string(n), fallback.title);
        message.text = ini.ReadString(section, "MsgText" + std::to_string(n), fallback.text);
    }
    return texts;
}
