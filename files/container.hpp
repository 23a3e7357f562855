// The container header and the DOS date and time are part of the public
// interface; this header is where the library's own files find them.
#pragma once

#include <vornaki/vornaki.hpp>
