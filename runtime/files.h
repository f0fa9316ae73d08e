// Numbered files on disk or in memory, and a whole-file write.
//
// A FileNumber names an open file, 0 none. Every operation given 0 or a closed
// number does nothing and reads give empty text. Numbers are never handed out
// twice in one process, so a stale number can never reach somebody else's file.
// The table of open files may be used from several threads at once.
// File names given as GBK Text are converted for the operating system here; a file
// the user chose is opened by its path, which GBK may be unable to spell.
#pragma once

#include <filesystem>

#include "runtime/text.h"

namespace vorquel {

using FileNumber = int;

// Opens a disk file positioned at its start; 0 on failure (empty name, missing file, a
// folder, an unknown mode). mode 1: an existing file, for reading. 2: created or emptied,
// for reading and writing. 3: an existing file, for reading and writing, kept as it is.
// 4: as 3, created when missing. share is accepted and ignored: no locks between processes.
FileNumber OpenFile(const Text& name, int mode, int share = 0);
// As OpenFile, for a name as the operating system spells it.
FileNumber OpenFilePath(const std::filesystem::path& path, int mode);
FileNumber OpenMemoryFile();
void CloseFile(FileNumber f);
void RewindFile(FileNumber f);
// n below 0: everything from the position to the end. The position moves past what was read.
// The bytes come back as they are in the file, zero bytes included.
Text ReadAllText(FileNumber f, int n = -1);
// The bytes up to the next line end, without it. A line ends at "\r\n" or at a lone "\n";
// a lone "\r" is part of the line. At the end of the file: empty text.
Text ReadLine(FileNumber f);
// Writes the bytes of t at the position, which moves past them; does nothing on a file
// opened for reading only.
void WriteText(FileNumber f, const Text& t);
// True when the position is at the end, and for 0 or a closed number. flag is ignored.
bool AtFileEnd(FileNumber f, bool flag = false);
// Creates or replaces the disk file with exactly the bytes of b; true on success, false on
// any failure. The bytes go to a temporary file in the same folder that is then renamed
// over the target, so the target is never left half written; a replaced file keeps its
// permissions. A symbolic link is followed and the file it leads to replaced, the link
// kept. A read-only file (no write permission bit) or one that is not a regular file is
// not touched: false.
bool WriteWholeFile(const Text& name, const ByteBuffer& b);

}  // namespace vorquel
