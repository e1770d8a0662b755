// Anchors the precompiled Qt headers that the widget libraries and the test executables reuse.
