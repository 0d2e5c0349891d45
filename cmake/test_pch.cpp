// Owns the precompiled GoogleTest header that every test program reuses
// (cmake/vx410.cmake); it has no tests of its own.
