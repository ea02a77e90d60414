// The help of velmora-cli: the whole usage, and one text per command with its options and an
// example. Kept as plain text in one table so the manual page can follow it section by section.

#include "Arguments.h"

#include "SettingsStore.h"

#include <QSettings>
#include <cstring>

namespace {

// One string made of adjacent literals, so each line needs its own \n or it runs into the next.
// Nothing here is computed: an option, a default or an exit code changed elsewhere has to be
// changed here by hand, and the exit codes must agree with those the errors carry. Two rules are
// easy to misstate when editing. The end of --range is exclusive, so 0x100:0x200 and 0x100+256
// both mean 256 bytes. --offset is added to the file's addresses, so with -0x8000 the byte at
// 0x80FF lands at 0xFF.
const char Usage[] =
    "usage: velmora-cli [--port COMn|PATH] [--device NAME] [--pins E2,E1,E0|none] COMMAND ...\n"
    "\n"
    "  read   [--start A] [--count N] -o FILE|-    read a range (default: the whole chip)\n"
    "  write  [--start A] FILE|- [--no-verify]     write a file's bytes, then read them back\n"
    "                                              and compare\n"
    "  verify [--start A] FILE|-                   compare the chip with a file\n"
    "  erase  [--start A] [--count N] [--yes]      erase a range; the whole chip only with --yes\n"
    "  blank  [--start A] [--count N]              check that a range reads 0xFF\n"
    "  crc    [--start A] [--count N]              CRC-32 of a range (as zip computes it)\n"
    "  crc    FILE [--fill B] [--offset N]         the same of a file's image, no adapter\n"
    "  devices                                     list the EEPROM types of device.ini\n"
    "  ports                                       list COM1..COM6, what each maps to, and the\n"
    "                                              serial devices present\n"
    "  backups                                     list the backups, newest first\n"
    "  restore [N] [--dry-run]                     put backup N (default the newest) back\n"
    "\n"
    "write, erase and restore first read the range they change and keep it as a backup\n"
    "(see backups); write and restore then send only the bytes that differ.\n"
    "\n"
    "  --port COMn|PATH  COM1..COM6 map to devices as in the window (the Ports/COMn setting,\n"
    "                    else the n-th serial device); any other text is a device path.\n"
    "                    Default COM1.\n"
    "  --device NAME     a section of device.ini (any case); default: the window's choice\n"
    "  --pins LIST       address pins strapped high, e.g. E2,E0, or none; default: the\n"
    "                    window's pin boxes. A pin the chip does not offer is refused.\n"
    "  --start A         first chip address; with a file it moves the file so that its\n"
    "                    lowest byte lands at A (default: where the file says; binary: 0)\n"
    "  --count N         number of bytes (default: up to the chip's end)\n"
    "  --format F        bin, ihex, srec or dump: the format of -o, or of FILE in place of\n"
    "                    what its name or content says\n"
    "  -o FILE|-         where read puts the bytes; - is standard output\n"
    "  --no-verify       write only, without reading back (--verify, the default, is accepted)\n"
    "  --no-backup       no backup first (write: and every byte written, as --full-write)\n"
    "  --full-write      write every byte of the file, not only those that differ\n"
    "  --verify-all      read back the whole range after a write, not only what was written\n"
    "  --fill BYTE       fill the gaps of a sparse file between its first and last byte\n"
    "                    (or over --range)\n"
    "  --offset N        add N (may be negative) to the file's addresses: -0x8000 puts a\n"
    "                    file built for 0x8000 at 0; read: the file names chip 0 as N\n"
    "  --range S:E|S+N   only the chip addresses S to E-1 (or N bytes from S)\n"
    "  --quiet, -q       no progress bar and no summary; errors and differences still show\n"
    "  --adapter-restarted\n"
    "                    the adapter has been switched off and on since the last write on\n"
    "                    the port was cut off in its data: forget that write and go on\n"
    "                    (without it, every command on such a port is refused, exit 3)\n"
    "  --help, -h        this text; COMMAND --help: that command's options and an example\n"
    "  --version         the program's version\n"
    "\n"
    "File formats:\n"
    "  bin   raw binary                   .bin, and any name not listed here\n"
    "  ihex  Intel HEX                    .ihx .ihex\n"
    "  srec  Motorola S-records           .s19 .s28 .s37 .srec .mot\n"
    "  dump  the Velmora dump (window)    .hex\n"
    "  -o goes by the name; -o - writes binary, or the dump when standard output is a\n"
    "  terminal. A FILE to write or verify is read in the format its name says; its content\n"
    "  decides only for .hex (dump or Intel HEX), other names and standard input, and\n"
    "  text in none of these formats is refused unless --format bin is given. S-records\n"
    "  need a count (S5, S6) or an end record (S7-S9). Input stops at 16 MiB.\n"
    "\n"
    "Numbers are decimal or 0x hexadecimal. FILE - is standard input. Each option is\n"
    "given once.\n"
    "\n"
    "Exit codes: 0 done; 1 verify found differences or the range is not blank; 2 usage\n"
    "(also a range beyond the chip, a count of 0, a pin the chip lacks, a whole-chip erase\n"
    "without --yes, an option given twice); 3 the adapter answered with an error or not at\n"
    "all, kept sending, sent more than a read asked for, or the last write on the port was\n"
    "cut off in its data; 4 a file or the port could not be opened, read or written, or a file is malformed\n"
    "or does not fit the chip; 130 stopped by Ctrl+C or SIGTERM, once the exchange under\n"
    "way had ended (a second Ctrl+C abandons at once; the adapter may then need switching\n"
    "off and on).\n";

// One row of the table below. Both members point to string literals, which live as long as the
// program, so a row owns nothing and nothing is to be freed. Rows are filled by position, and as
// both members have the same type, a swapped pair would still compile but its command would no
// longer be found.
struct Help {
    // The command exactly as CommandHelp compares it: the whole word in lower case, so neither
    // "Read" nor "rea" finds the row for "read". It has to be the word the user types, not a
    // title.
    const char *command;
    // The complete text, from its usage line to the example, with a newline at the end of its last
    // line. It can thus be printed as it stands, with nothing added before or after.
    const char *text;
};

// The size follows from the rows, so a new command needs only a row of its own, with no count or
// end mark to update. The comma after the name matters: without it the name and the text would
// join into one literal, the text would be null and the command would not be found. Examples
// should fit the rules they illustrate: erase --start 0x80 --count 128 covers 0x80 to 0xFF, the
// upper half of a 256-byte 24C02, and so needs no --yes; crc --start 0x8000 on a 24C512 runs to
// 0xFFFF, which is 32768 bytes.
const Help Commands[] = {
    {"read", "usage: velmora-cli [COMMON] read [--start A] [--count N] [--format F] -o FILE|-\n"
             "\n"
             "Reads a range of the chip into FILE (- for standard output).\n"
             "\n"
             "  --start A    first address (default 0)\n"
             "  --count N    number of bytes (default: up to the chip's end)\n"
             "  -o FILE|-    where the bytes go; an existing device or FIFO is written as it\n"
             "               is, a file is replaced whole once the read has succeeded\n"
             "  --format F   bin, ihex, srec or dump in place of the name's format\n"
             "  --range S:E|S+N  the range as addresses S to E-1, or N bytes from S\n"
             "  --offset N   the file names chip address 0 as N\n"
             "  --quiet, -q  no progress bar and no summary\n"
             "\n"
             "Example: velmora-cli --device 24C256 read -o backup.s19\n"},
    {"write", "usage: velmora-cli [COMMON] write [--start A] [--format F] [--no-verify] FILE|-\n"
              "\n"
              "Writes a file's bytes where the file says, then reads them back and compares;\n"
              "a difference ends with exit 1 and the first differing bytes.\n"
              "\n"
              "  --start A    move the file so that its lowest byte lands at A\n"
              "  --format F   bin, ihex, srec or dump in place of what the name says\n"
              "  --no-verify  do not read back (--verify, the default, is accepted)\n"
              "  --no-backup  neither back up the range first nor skip the bytes already right\n"
              "  --full-write write every byte, not only those that differ from the chip\n"
              "  --verify-all read back the whole range, not only the bytes written\n"
              "  --fill BYTE  --offset N  --range S:E|S+N  image options (velmora-cli --help)\n"
              "  --quiet, -q  no progress bar and no summary\n"
              "\n"
              "The range from the file's first to its last byte is read and kept as a backup\n"
              "first (velmora-cli backups); then only the runs of bytes that differ are written.\n"
              "\n"
              "Example: velmora-cli --device 24C64 write firmware.s19\n"
              "Example: velmora-cli --device 24C512 write --offset=-0x8000 --fill 0xFF app.ihx\n"},
    {"verify", "usage: velmora-cli [COMMON] verify [--start A] [--format F] FILE|-\n"
               "\n"
               "Compares the chip with a file; differences end with exit 1 and are listed.\n"
               "\n"
               "  --start A    move the file so that its lowest byte lands at A\n"
               "  --format F   bin, ihex, srec or dump in place of what the name says\n"
               "  --fill BYTE  --offset N  --range S:E|S+N  image options, as write takes them\n"
               "  --quiet, -q  no progress bar and no summary\n"
               "\n"
               "Example: velmora-cli --device 24C64 verify firmware.ihx\n"},
    {"erase", "usage: velmora-cli [COMMON] erase [--start A] [--count N] [--yes]\n"
              "\n"
              "Sets a range to 0xFF.\n"
              "\n"
              "  --start A    first address (default 0)\n"
              "  --count N    number of bytes (default: up to the chip's end)\n"
              "  --yes        needed to erase the whole chip\n"
              "  --no-backup  do not read and keep the range first\n"
              "  --quiet, -q  no progress bar and no summary\n"
              "\n"
              "Example: velmora-cli --device 24C02 erase --start 0x80 --count 128\n"},
    {"blank", "usage: velmora-cli [COMMON] blank [--start A] [--count N]\n"
              "\n"
              "Checks that a range reads 0xFF; exit 1 lists the first bytes that do not.\n"
              "\n"
              "  --start A    first address (default 0)\n"
              "  --count N    number of bytes (default: up to the chip's end)\n"
              "  --quiet, -q  no progress bar and no summary\n"
              "\n"
              "Example: velmora-cli --device 24C16 blank\n"},
    {"crc", "usage: velmora-cli [COMMON] crc [--start A] [--count N]\n"
            "\n"
            "Prints the CRC-32 of a range (as zip and crc32 compute it) as eight hex digits.\n"
            "\n"
            "  --start A    first address (default 0)\n"
            "  --count N    number of bytes (default: up to the chip's end)\n"
            "  --range S:E|S+N  the range as addresses S to E-1, or N bytes from S\n"
            "\n"
            "crc FILE prints the CRC-32 of the file's bytes instead, after --fill, --offset and\n"
            "--range as write takes them, without the adapter: the chip's crc after a write.\n"
            "\n"
            "Example: velmora-cli --device 24C512 crc --start 0x8000\n"
            "Example: velmora-cli crc app.ihx --offset=-0x8000 --fill 0xFF\n"},
    {"backups", "usage: velmora-cli backups\n"
                "\n"
                "Lists the backups write, erase and restore took, newest first: number, time,\n"
                "chip, range, CRC-32, size. Each is NAME.bin (the raw bytes of the range) and\n"
                "NAME.ini (time, command, port, device, address, start, count, crc32). The\n"
                "newest 100, at most 256 MiB, are kept: Keep and MaxMiB under [Backups] in the\n"
                "settings file change that.\n"
                "\n"
                "Example: velmora-cli backups\n"},
    {"restore", "usage: velmora-cli [COMMON] restore [N] [--dry-run] [--no-backup] [--full-write]\n"
                "                   [--verify-all] [--no-verify] [--start A --count N]\n"
                "\n"
                "Writes backup N (default the newest) back to the range it came from, after a\n"
                "backup of what it overwrites, and verifies it. The chip type, device address\n"
                "and range must match the backup's; otherwise nothing is sent (exit 2).\n"
                "\n"
                "  --dry-run    only read the range and say how many bytes would change\n"
                "\n"
                "Example: velmora-cli --device 24C512 --pins none restore 12 --dry-run\n"},
    {"devices", "usage: velmora-cli devices\n"
                "\n"
                "Lists the EEPROM types of device.ini with size, pins and bank value; * marks\n"
                "the one used without --device (none until the window has stored a choice).\n"
                "\n"
                "Example: velmora-cli devices\n"},
    {"ports", "usage: velmora-cli ports\n"
              "\n"
              "Lists COM1..COM6, the device each stands for, and the serial devices present.\n"
              "\n"
              "Example: velmora-cli ports\n"},
};

} // namespace

// Appends to the fixed text what is known only at run time: where this user's settings are kept.
// That is why it returns a string of its own, while CommandHelp can hand out pointers to constant
// text. The part about mapping ports follows the path because "there" in it refers to that place.
std::string UsageText() {
    // Opened only to ask for its place; no value is read or written. Format, scope, organization
    // and application together decide that place, so they must be the same four the settings are
    // stored with, or the help would name somewhere else. Giving both names here also makes the
    // result independent of those set on QCoreApplication. On Windows the native format is the
    // registry, so the text then shows a registry path instead of a file.
    const QSettings store(QSettings::NativeFormat, QSettings::UserScope,
                          QString::fromLatin1(settings::Organization),
                          QString::fromLatin1(settings::Application));
    // The conversion to std::string has to come first: + cannot join a character array to a
    // literal, and from here on each + has a string on its left. Usage already ends with a
    // newline, so the \n before "Settings" makes an empty line, while the one after the path
    // merely ends that line. toStdString() yields UTF-8, whatever the path contains.
    return std::string(Usage) +
           "\nSettings (the window's choices and the port map): " + store.fileName().toStdString() +
           "\nMap a port with a line under [Ports] there, e.g. COM1=/dev/ttyUSB0; "
           "velmora-cli ports shows the map.\n";
}

// Looks the command up row by row and returns its text, or null when no row has that name. For
// "crc" it passes read, write, verify, erase and blank and stops at the sixth row. The pointer
// stays valid for the whole run and must not be freed; the caller has to test it for null before
// printing it.
const char *CommandHelp(const std::string &command) {
    // The comparison is by content because `command` is a std::string; if both sides were const
    // char *, == would compare addresses. The first match wins, so a second row with the same name
    // would never be shown.
    for (const Help &help : Commands)
        if (command == help.command)
            return help.text;
    // Reached for an unknown command and for an empty one alike. Null keeps "no such command"
    // apart from any text, but building a std::string from it is undefined, so the result must not
    // be passed on untested.
    return nullptr;
}
