// Platform services library.
