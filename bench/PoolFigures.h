#pragma once
// The shared pool on a PostgreSQL server: what a number's reservation and the chip's outcome add
// to each chip, for one station and for four drawing at once, against a throwaway local server.

// Starts the server, prints the "pool" rows of the table (a void row when the server cannot be
// had) and removes the server.
void PoolRows();
