// What every GUI program (and every GUI test program) does once, after constructing its
// QApplication: register the compiled-in icons and set the common look (the Fusion style and
// the application font "DejaVu Sans" 9 pt), so the dialogs look the same on every desktop;
// and install the placement of dialogs within the screen of their parent (krl_windowplace.h).
#pragma once

void KRL_SetupApplication();
