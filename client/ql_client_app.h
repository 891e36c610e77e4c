// The client program: starts the browser runtime, runs the main window, and shuts down in order.
#pragma once

class CQLClientApp {
public:
    // The whole life of the client; returns the process's exit code.
    int Run(int argc, char** argv);
};
