# (filled by the toolkit core)
