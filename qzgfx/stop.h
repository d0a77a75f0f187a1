// A caller's way to end a long write early: the calls a thread makes poll
// the check that thread set (_qz_set_stop), between blocks of rows.
#pragma once

namespace qzgfx {

// True when the calling thread's check says to stop.
bool stopRequested();

}  // namespace qzgfx
