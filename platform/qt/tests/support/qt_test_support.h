#pragma once
// What the Qt backend's tests share: one application for the whole test program, and a paint
// handler that fills a window's client area with one colour so that what the host draws shows.
#include "platform/window_backend.h"

// Makes the QApplication before the first test and deletes it after the last (registered as a
// GoogleTest environment by the support library itself).
void UseQtApplicationForTests();

// Handles WM_PAINT by filling the client area with the colour (0xRRGGBB).
void PaintWindowAll(platform::WindowHandle window, uint32_t colour);
