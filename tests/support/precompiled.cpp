// The test programs' shared precompiled header is compiled along with this file.
