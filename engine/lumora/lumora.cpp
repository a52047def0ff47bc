// lib.lumora is assembled from its components; this unit only names the library's version.
extern "C" const char* lumoraVersion() { return "Tarvik lib.lumora 0.1"; }
