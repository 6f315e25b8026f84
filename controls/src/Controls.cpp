// Shared controls library.
