# Tests of the application object, state, easing, settings and assets.
