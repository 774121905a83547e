// How the caller's line hands the door's bytes to its descriptor: in pieces
// the descriptor takes, tried again when it refused, and never more than a
// short queue ahead of the caller where the line counts its queue.
#pragma once

#include <cstddef>
#include <cstdint>

// The line has opened (CallerLine's descriptors are set): a Unix socket's
// send buffer is made small. LinePaceClose gives the host's size back.
void LinePaceOpen();
void LinePaceClose();
// The largest block the line lets the door fill: `most`, or less where the
// queue ahead of the caller is kept short.
size_t LinePaceLargestBlock(size_t most);
// How many of `left` bytes the next write offers; 0 when the kernel already
// holds all the caller should be ahead by.
size_t LinePaceNextPiece(size_t left);
// What the descriptor did with the last write: took bytes; refused `tried`
// bytes (true when a smaller piece is worth trying at once); took nothing.
void LinePaceTook();
// The line has handed on everything it held.
void LinePaceDrained();
bool LinePaceTrySmaller(size_t tried);
void LinePaceRefused();
// Whether a terminal that refused is to be tried again whether or not it
// reports room, and in how many milliseconds (0: now).
bool LinePaceRetryDue(int64_t& inMs);
// What the kernel holds for the caller by the line's own count (a socket's
// unsent bytes, a terminal's output queue), or -1 where it keeps none.
int LinePaceKernelQueue();
// Drops what the kernel holds for the caller, on a terminal; false where
// that cannot be done.
bool LinePaceFlushKernel();
