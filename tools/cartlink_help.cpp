// SPDX-License-Identifier: GPL-2.0-or-later
#include "cartlink_help.h"

#include "cartlink_build_info.h"
#include "cartlink_options.h"

namespace {

// Builds the help and version texts as strings and prints nothing itself; cartlink_main.cpp sends
// them to stdout, to stderr or into a JSON object. The overview is put together at each call from
// the shared command and option tables, so it follows them, while the long text for one command
// comes from the fixed table here. A command therefore lives in two places, joined only by its
// name. The functions keep no state and can be called in any order.
const struct {
  // The single word that cartlink_command_help compares with the user's. show_help passes only the
  // first word of the topic, so a command with sub-commands has one entry for them all: "help rom
  // backup" finds "rom". A command added to cartlink_commands() but not here would appear in the
  // overview, yet asking for its help would be answered with "no command".
  const char *command;
  // Printed exactly as it stands, so each text brings its own line breaks and ends with a newline.
  // It must not be empty, because show_help takes an empty text to mean that there is no such
  // command.
  const char *text;
} command_texts[] = {
    {"ports",
     "usage: cartlink ports\n"
     "\n"
     "Lists LPT1 to LPT4: where each entry comes from (CARTLINK_LPTn or the\n"
     "system), what it names, its base address and whether it opens now, or\n"
     "why not; then the parallel ports the system lists, and what to do about\n"
     "the entries that do not open, each piece of advice once. Talks to no\n"
     "cartridge.\n"},
    {"doctor",
     "usage: cartlink doctor [-p N | --device DEVICE] [--json]\n"
     "\n"
     "Checks the port in order, one line each, ok or the problem with its fix:\n"
     "the kernel modules (parport, parport_pc, ppdev), the ports the kernel\n"
     "lists with their modes, the device file and its group, lp or another\n"
     "program holding the port, raw I/O, USB printer adapters (which cannot\n"
     "drive the cable), the CARTLINK_LPTn values; then the link: the status\n"
     "lines at rest, the wake-up, the mode byte and the version record.\n"
     "Each fix follows from what the report shows. Exit status 0 only when the\n"
     "cartridge answered; otherwise stderr names the check that stopped it.\n"},
    {"status",
     "usage: cartlink status\n"
     "\n"
     "Wakes the cartridge and shows its mode byte with its meaning (reflash\n"
     "tool, game, no game, unknown program) and its version record.\n"},
    {"run",
     "usage: cartlink run [--force] [--zero-bss] FILE\n"
     "       cartlink run --console [--at ADDRESS] [--timeout SECONDS]\n"
     "                    [--get ADDRESS SIZE FILE]... FILE\n"
     "\n"
     "Loads a PS-X EXE, or a 32-bit little-endian MIPS ELF executable, into\n"
     "PSX RAM and starts it. Needs the QNL3 reflash tool on the PSX side.\n"
     "What is sent: of a PS-X EXE, the t_size bytes of text after its 2048-byte\n"
     "header, to its text address (bytes after them are not sent); of an ELF\n"
     "file, each loadable segment's file bytes, to its load address (p_paddr),\n"
     "each its own range; the gaps between them are never sent. BSS (the EXE's\n"
     "memfill range, a segment's p_memsz beyond p_filesz) is left to the\n"
     "program unless --zero-bss sends zeros for it, which stop below the\n"
     "reflash tool. The PSX then jumps to the entry point and nothing more:\n"
     "the header's sp and gp are not applied, so the program's start-up code\n"
     "sets $sp and $gp and clears its BSS.\n"
     "Refused before anything is sent: a file that is cut short or malformed,\n"
     "a range or BSS outside the 2 MiB of main RAM, two ranges on the same RAM,\n"
     "and, unless --force, a range or BSS over the kernel's RAM (0x80000000 to\n"
     "0x8000ffff), a range over the reflash tool at 0x801f0000 to 0x801fffff,\n"
     "or an entry point off the word or outside the bytes the file gives (a\n"
     "segment's p_vaddr to p_vaddr + p_filesz, the EXE's text). An ELF file\n"
     "built for more than the R3000 (MIPS I) gets a warning and is loaded.\n"
     "With --console it then follows the program's console as cartlink console\n"
     "does (found by the ELF symbol cartlink_console, or --at ADDRESS), and\n"
     "ends with the program's exit code.\n"},
    {"console",
     "usage: cartlink console --elf FILE|--at ADDRESS [--timeout SECONDS]\n"
     "                        [--get ADDRESS SIZE FILE]...\n"
     "\n"
     "Follows the console of a running PSX program that includes\n"
     "/usr/share/cartlink/cartlink_console.h: prints on stdout what the program\n"
     "writes, as it comes, and ends when the program calls cartlink_exit(CODE),\n"
     "with CODE (its low 8 bits) as the exit status. The console is found by\n"
     "the symbol cartlink_console in the program's ELF file (--elf), or at a\n"
     "hexadecimal address (--at). Polls with one memory read while the\n"
     "program is quiet, less often the longer it is; writes nothing but the\n"
     "console's read index. --timeout ends it after SECONDS with status 124;\n"
     "each --get saves SIZE bytes from ADDRESS to FILE once the program has\n"
     "exited. Ctrl-C ends it with status 130; what was printed stays printed.\n"
     "Works with the QNL3 reflash tool or a game on the PSX side.\n"},
    {"put",
     "usage: cartlink put [--force] FILE|- ADDR\n"
     "\n"
     "Writes a file (- for standard input) into PSX memory from ADDR on, block\n"
     "by block as it is read. Works with the QNL3 reflash tool or a game on the\n"
     "PSX side (not with no game). ADDR is hexadecimal, 0x optional. Refused\n"
     "before anything is sent, unless --force is given (with a warning for the\n"
     "kernel's RAM): a range over the kernel's RAM (0x80000000 to 0x8000ffff\n"
     "in any RAM window), over the reflash tool (0x801f0000 to 0x801fffff in\n"
     "any RAM window or mirror) while it runs, and a range in a RAM mirror past\n"
     "the first 2 MiB, which lands lower in RAM (just past 2 MiB: on the\n"
     "kernel). Says which region it wrote: RAM, scratchpad, I/O ports,\n"
     "expansion or other.\n"},
    {"get",
     "usage: cartlink get ADDR SIZE FILE|-\n"
     "\n"
     "Saves SIZE bytes of PSX memory from ADDR on to a file (- for standard\n"
     "output, which then carries nothing else). Works with the QNL3 reflash\n"
     "tool or a game on the PSX side (not with no game). ADDR and SIZE are\n"
     "hexadecimal, 0x optional. The file is written in full or not at all: a\n"
     "failed run leaves an existing file as it was.\n"},
    {"rom",
     "usage: cartlink rom backup [--force] FILE\n"
     "       cartlink rom verify FILE\n"
     "       cartlink rom flash FILE [--backup FILE | --no-backup] [--no-verify] [--full]\n"
     "                          [--force]\n"
     "       cartlink rom info [FILE]\n"
     "       cartlink rom last\n"
     "\n"
     "All but info with a FILE need the QNL3 reflash tool on the PSX side.\n"
     "  backup  saves the 512 KiB ROM to FILE (- for standard output); a FILE\n"
     "          that is there already is replaced only with --force.\n"
     "  verify  compares the ROM with an image (padded with 0xff to 512 KiB).\n"
     "  flash   checks the image (at most 512 KiB, not empty; not all 0xff, not a\n"
     "          PS-X EXE or ELF file, and with a boot header, unless --force: the\n"
     "          ID \"Licensed by Sony Computer Entertainment Inc.\" at 0x04, after\n"
     "          the post-boot entry point, or at 0x84, after the pre-boot one),\n"
     "          saves the ROM as it is (to --backup FILE, which must be new\n"
     "          unless --force, or to a new rom-backup-DATE-TIME.bin next to the\n"
     "          image; the current directory for a pipe), skips the flash when\n"
     "          the ROM already holds the image, sends only the 256-byte blocks\n"
     "          that differ from the ROM as read (every block with --full),\n"
     "          programs it, then reads the ROM back and compares (unless\n"
     "          --no-verify); a ROM read back wrong gets the whole image and is\n"
     "          programmed once more. A flash that fails says\n"
     "          what the ROM holds now and the command that restores it.\n"
     "  info    shows what an image holds, or with no FILE the cartridge's ROM:\n"
     "          the size used (up to the last byte that is not 0xff), each boot\n"
     "          header with its entry point and message, and the CRC-32 and\n"
     "          SHA-256 of the file as given and padded to 512 KiB.\n"
     "  last    how the last flash that cartlink serve ran on this machine ended,\n"
     "          where its copy of the ROM as it was is kept, and the command that\n"
     "          puts it back (cartlink -P ssh:HOST rom last asks HOST).\n"},
    {"serve",
     "usage: cartlink serve --stdio [-p N | -P DEVICE] [--allow CLASSES] [PORTSPEC]\n"
     "\n"
     "Runs the jobs of cartlink -P ssh:HOST on this machine's port: ssh starts it,\n"
     "and it speaks the remote protocol on its standard input and output\n"
     "(docs/remote.md). -p or -P fixes the one port it serves; without them\n"
     "PORTSPEC (1 to 4, or a device) or LPT1. --allow names what a client may\n"
     "do, from read (status, get, console, gdb --stdio, rom backup, verify, info\n"
     "and last, doctor, ports), write (put; gdb's memory writes), run (run; gdb's\n"
     "continue) and flash (rom flash); the default is read.\n"
     "In authorized_keys: command=\"cartlink serve --stdio -p 1 --allow read,run\",restrict\n"
     "Before each flash the ROM as it was is kept in $XDG_STATE_HOME/cartlink/,\n"
     "the last 8 of them.\n"},
    {"gdb",
     "usage: cartlink gdb [--elf FILE] [--listen [HOST:]PORT | --stdio]\n"
     "\n"
     "A GDB remote server on the PSX's memory, for gdb-multiarch and the\n"
     "program's ELF file: print, x, set var and load work on a running\n"
     "program by its symbols. --stdio serves GDB's pipe (target remote |\n"
     "cartlink gdb --stdio); otherwise it listens on --listen (default 3333, on\n"
     "127.0.0.1 unless a HOST is given), one client at a time, until Ctrl-C.\n"
     "Memory goes through the block commands, 256 bytes a block, tried as get\n"
     "and put try them; a read the cartridge does not answer is an error, never\n"
     "made-up bytes. Writes that put refuses are refused (monitor force on\n"
     "allows them), and so is a load of an ELF file that run would refuse.\n"
     "Registers: pc alone, where continue last started the program (else the\n"
     "entry point of --elf FILE, else 0), not where it is; continue starts it\n"
     "there (with the reflash tool) and GDB gets a stop at once. Breakpoints,\n"
     "watchpoints and steps are refused: the cartridge cannot stop the PSX.\n"
     "monitor help lists the monitor commands (status, rom backup FILE, force\n"
     "on|off). Messages go to stderr. See docs/gdb.md.\n"},
    {"help",
     "usage: cartlink help [COMMAND]\n"
     "\n"
     "Shows the overview of every command and option, or one command's help\n"
     "(the same as cartlink COMMAND --help).\n"},
};

// "  WORDS" padded to the column where the description starts.
std::string help_line(const std::string &words, const char *text) {
  // Counted from the start of the line, with the two leading spaces included. Words of up to 26
  // characters leave room for at least one space before the description; from 27 on, the
  // description moves to the next line.
  constexpr size_t column = 29;
  std::string out = "  " + words;
  // "help [COMMAND]" has 14 characters, 16 with the indent, so 13 spaces follow it. The size must
  // be tested before the subtraction: both are unsigned, and a longer line would wrap round to a
  // huge count of spaces. Such a line gets a break and a full 29 spaces instead, so that its
  // description still lines up with the others.
  out +=
      out.size() < column ? std::string(column - out.size(), ' ') : "\n" + std::string(column, ' ');
  // A line break inside a description is followed by the same 29 spaces, which keeps its later
  // lines under the first. The loop reads up to the terminating NUL, so the text must not be null.
  for (const char *c = text; *c; ++c)
    out += *c == '\n' ? "\n" + std::string(column, ' ') : std::string(1, *c);
  // The closing newline is added here, so a description should not end with one of its own: that
  // would leave a line of nothing but spaces.
  return out + "\n";
}

}  // namespace

// Gives the same text for "cartlink --help", for "help" with no topic and for a run without a
// command; the caller picks the stream. Every piece appended ends its own line, so pieces can be
// added or moved without a separator between them.
std::string cartlink_help() {
  std::string text =
      "usage: cartlink [OPTIONS] COMMAND [ARGS]\n"
      "\n"
      "Talks to a PSX cartridge over a PC parallel port.\n"
      "\n"
      "commands:\n";
  // The commands appear in the order of their table, and the brief form is what counts towards the
  // column width.
  for (const cartlink_command &c : cartlink_commands()) text += help_line(c.brief, c.summary);
  // Written by hand because cartlink_main answers "help" before it looks a command up, and
  // show_help likewise adds the word to the known names itself.
  text += help_line("help [COMMAND]", "this text, or one command's");
  std::string classic;
  // The bar goes in front of each name but the first, while the string is still empty, so names a
  // and b give "a|b" with no bar at either end.
  for (const char *tool : classic_tool_names())
    classic += (classic.empty() ? "" : "|") + std::string(tool);
  text += help_line(classic + " ARGS...", "the classic tool, with ARGS as it takes them");
  text += "\noptions (before or after the command; -- ends them):\n";
  for (const cartlink_option &o : cartlink_options()) {
    // An option without help text stays out of the overview. The test also keeps a null pointer
    // from reaching help_line, which would read through it.
    if (!o.help) continue;
    // The short name is optional and brings its comma with it. A short name -s, a long name --long
    // and a value V become "-s, --long V"; without the short name the line starts at "--long".
    // Nothing here adds dashes, so they have to be part of the names in the table.
    std::string names = o.short_name ? std::string(o.short_name) + ", " : "";
    names += o.long_name;
    if (o.value_name) names += std::string(" ") + o.value_name;
    text += help_line(names, o.help);
  }
  // These numbers are typed in by hand and must be kept in step with the EXIT_ constants in
  // cartlink_main.cpp: 0, 1, 2 and 124. The interrupted ones follow the shell's habit of 128 plus
  // the signal number, so SIGINT, which is 2, gives 130.
  return text +
         "\n"
         "Addresses and sizes are hexadecimal, 0x optional, at most eight digits.\n"
         "Exit status: 0 done, 1 the job failed, 2 usage error, 129/130/143 interrupted;\n"
         "console and run --console: the program's exit code, 124 timed out.\n";
}

// Tries the table first and the classic tools second, so a name found in both would get the
// table's text. The match is exact, with no abbreviations and with case counting; suggestions for
// a mistyped name are left to show_help.
std::string cartlink_command_help(const std::string &command) {
  for (const auto &c : command_texts)
    if (command == c.command) return c.text;
  // The classic tools share one text made from the name, which goes in three times: in the usage
  // line, in the sentence and in the manual page's name.
  if (is_classic_tool(command))
    return "usage: cartlink " + command + " ARGS...\n\nThe classic tool " + command +
           ", given ARGS as it takes them; without ARGS it\nshows its usage. Its manual page is "
           "cartlink-" +
           command + "(1).\n";
  // The empty string is the only sign of an unknown name. The caller must test for it before
  // printing, as show_help does when it turns it into a usage error with status 2.
  return "";
}

// For people to read: with --json, show_version calls the three text functions itself and gives
// each value its own field, so a change of wording here does not reach the JSON.
std::string cartlink_version() {
  // The first piece has to be a std::string, since two plain C strings cannot be joined with +.
  // The text ends in a newline because show_version writes it with fputs, which adds none.
  return std::string("cartlink ") + cartlink_version_text() + "\nbuilt " +
         cartlink_build_date_text() + ", against libieee1284 " + libieee1284_version_text() + "\n";
}
