// Stand-ins for media-engine services that are not built yet; each keeps
// its callers working with the least behaviour. None is left.
