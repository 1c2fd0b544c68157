// The owner of the test programs' precompiled headers (googletest, googlemock, nlohmann-json): it holds
// no test of its own and is built only as the others need its headers.
