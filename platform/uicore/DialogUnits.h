#pragma once
// Dialog units: template positions and sizes are in quarters of the dialog
// font's average character width (x) and eighths of its height (y).

#include "platform/text/WinTypes.h"

// number * numerator / denominator in 64-bit arithmetic, rounded half away
// from zero; -1 when denominator is 0 or the result does not fit an int.
int MulDiv(int number, int numerator, int denominator);

// The dialog font's average character size in pixels.
struct CDialogBaseUnits {
    int cx;  // average character width
    int cy;  // character height
};

// The base units of a font whose 52 letters "A".."Z" "a".."z" are
// lettersAdvance pixels wide and whose height is height pixels:
// cx = (lettersAdvance / 26 + 1) / 2, cy = height.
CDialogBaseUnits BaseUnitsFromMetrics(int lettersAdvance, int height);

// Horizontal dialog units to pixels: x * cx / 4.
int DialogUnitsToPixelsX(int x, const CDialogBaseUnits& units);

// Vertical dialog units to pixels: y * cy / 8.
int DialogUnitsToPixelsY(int y, const CDialogBaseUnits& units);
