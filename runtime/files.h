// Numbered files on disk or in memory, and a whole-file write.
//
// A FileNumber names an open file, 0 none. Every operation given 0 or a closed
// number does nothing and reads give empty text. Numbers are never handed out
// twice in one process, so a stale number can never reach somebody else's file.
// The table of open files may be used from several threads at once.
// File names are GBK Text; they are converted for the operating system here.
#pragma once

#include "runtime/text.h"

namespace vorquel {

using FileNumber = int;

// mode 1: open an existing disk file for reading, positioned at its start. 0 on failure.
FileNumber OpenFile(const Text& name, int mode, int share = 0);
FileNumber OpenMemoryFile();
void CloseFile(FileNumber f);
void RewindFile(FileNumber f);
// n below 0: everything from the position to the end. The position moves past what was read.
Text ReadAllText(FileNumber f, int n = -1);
// The bytes up to the next line end, without it. A line ends at "\r\n" or at a lone "\n";
// a lone "\r" is part of the line. At the end of the file: empty text.
Text ReadLine(FileNumber f);
void WriteText(FileNumber f, const Text& t);
bool AtFileEnd(FileNumber f, bool flag = false);
// Creates or replaces the disk file with exactly the bytes of b; true on success.
bool WriteWholeFile(const Text& name, const ByteBuffer& b);

}  // namespace vorquel
