// The sync engine.
