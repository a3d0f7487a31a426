#pragma once

// Helpers for the operation tables. An argument list in a table is written with a leading
// comma, "(, const char *id, int value)", or as "()" when there is none, so it can follow
// leading arguments or stand alone.

// The list alone: "(, int a, int b)" gives "int a, int b"; "()" gives nothing.
#define KESTRAVON_LIST(list) KESTRAVON_LIST_ list
#define KESTRAVON_LIST_(empty, ...) __VA_ARGS__

// The list after other arguments: "(, int a)" gives ", int a"; "()" gives nothing.
#define KESTRAVON_MORE(list) KESTRAVON_MORE_ list
#define KESTRAVON_MORE_(...) __VA_ARGS__

