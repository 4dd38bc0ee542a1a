// The program's own pictures (res/) as wx bitmaps.
#pragma once

class wxBitmap;

namespace window {

// One of the program's own pictures (res/) by resource number, scaled to
// `side` pixels square when given; an empty bitmap when there is none.
wxBitmap LoadResourceBitmap(int number, int side = 0);

// Makes sure wx can decode the program's own PNG pictures. Only they reach
// wx's decoders; a server's pictures go through promo_picture.h.
void EnsureImageHandlers();

}  // namespace window
