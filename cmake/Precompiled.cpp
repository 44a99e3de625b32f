// The one file of the targets that hold the precompiled headers every library and test reuses.
