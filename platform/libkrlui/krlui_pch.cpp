// Compiles the GUI precompiled header once; every GUI target reuses it.
