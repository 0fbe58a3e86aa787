-- Main script of the demo setup.
Archive.RunScriptFile("_global_functions.lua")
LogNotice("Demo setup for " .. PRODUCT_NAME .. " started from " .. _SourceFolder)
Application.SetTitle(PRODUCT_NAME .. " Setup")

if HasArgument("/?") then
    LogNotice("usage: setup.exe [/?] [-log:path]")
    Application.Exit(ERR_EXIT_USAGE)
end

-- What the archive carries.
local files = Archive.GetArchiveFiles()
for i, id in files do
    LogNotice("archive file " .. i .. ": " .. id)
end

-- Extract the readme into the temporary folder, with the status window
-- showing the progress.
local target = _TempFolder .. "\\KZDemo\\readme.txt"
if not Archive.ExtractFile("readme.txt", target) then
    Fail("Extracting readme.txt", ERR_EXIT_EXTRACT)
end
LogNotice("extracted readme.txt to " .. target)

-- A few steps of work, so there is something to watch.
Application.SetMessage("Preparing " .. PRODUCT_NAME .. "...")
for step = 1, 10 do
    Application.SetStatusText("Step " .. step .. " of 10")
    Application.SetMeterPos(step * 10)
    Application.Sleep(200)
end

Application.SetMessage("Setup finished.")
LogNotice("Demo setup finished")
Application.Exit(0)
