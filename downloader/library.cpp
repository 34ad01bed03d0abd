// Intentionally empty: libdownloader.so is made of its parts' object files.
