#pragma once
// Start-up hooks of the codec library: the library start-up of the graphics library calls
// InitializeCodecLibrary once; every task and every codec worker thread calls
// InitializeCodecTask first and CloseCodecLibrary last.

// Detects the processor features afresh, sets up the calling thread's floating-point unit and
// builds the cosine tables of the transforms.
void InitializeCodecLibrary();
// Sets up the calling thread's floating-point unit.
void InitializeCodecTask();
// Frees the coder model sets kept for reuse (nothing else is held between start-up and close);
// any thread may call it, and a later context simply takes a new set.
void CloseCodecLibrary();
