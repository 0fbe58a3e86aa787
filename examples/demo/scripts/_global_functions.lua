-- Shared functions of the demo setup, run by the main script through
-- Archive.RunScriptFile before anything else.

-- Writes one Notice line to the setup log.
function LogNotice(text)
    Application.WriteToLogFile("Notice\t" .. text .. "\r\n")
end

-- Writes one Error line with the last error and its message.
function LogLastError(what)
    local code = Application.GetLastError()
    local message = _tblErrorMessages[code] or ""
    Application.WriteToLogFile("Error\t\t" .. what .. ": " .. message .. " (" .. code .. ")\r\n")
end

-- True when the command line holds the argument (any case).
function HasArgument(wanted)
    wanted = string.lower(wanted)
    for i, arg in _CommandLineArgs do
        if i > 1 and string.lower(arg) == wanted then
            return true
        end
    end
    return false
end

-- Ends the setup with a message in the log and an exit code.
function Fail(what, exitCode)
    LogLastError(what)
    Application.Exit(exitCode)
end
