#pragma once

// Marks the C entry points of a deliverable: the only symbols it exports. Every other symbol is
// hidden, so each library keeps its own copy of the class libraries.
#define QEL_EXPORT extern "C" __attribute__((visibility("default")))
