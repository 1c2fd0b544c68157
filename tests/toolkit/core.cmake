# (filled by its subsystem)
