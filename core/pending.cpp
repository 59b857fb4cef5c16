// Stand-ins for core services that are not built yet; each keeps its
// callers working with the least behaviour.
