// A library without any registration export.
extern "C" int FixtureAnswer() { return 42; }
