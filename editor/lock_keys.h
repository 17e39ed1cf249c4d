#pragma once
// The state of the keyboard's lock keys, for the status bar's indicators. False for every key
// where the window system does not tell (the offscreen platform, Wayland).
struct LockKeyState {
    bool caps = false;
    bool num = false;
    bool scroll = false;
};

// False when the state cannot be read.
bool QueryLockKeys(LockKeyState* state);
