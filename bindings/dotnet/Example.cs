// Drives board 0 from C#: prints the information text, sets the time count,
// enables channel 0 and waits for one of its events (at most 10 s). Exits
// with 0 when an event ended the wait. With Mono, against the simulated
// system of the demo, whose channel 0 raises events:
//
//   mcs -out:example.exe bindings/dotnet/BrizelQor.cs bindings/dotnet/Example.cs
//   LD_LIBRARY_PATH=build/native/bin PLXSIM_SYSTEM=tools/demo-system.txt mono example.exe
//
// On Windows, in the unpacked package, built for its bitness (x64 for the
// win64 package, x86 for the win32 one):
//
//   set PATH=%CD%\bin;%PATH%
//   set PLXSIM_SYSTEM=%CD%\examples\system.txt
//   csc -platform:x64 -out:example.exe bindings\dotnet\BrizelQor.cs bindings\dotnet\Example.cs
//   example.exe
using System;
using Brizel;

static class Example
{
    static int Main()
    {
        try {
            BrizelQor.Init();
            Console.WriteLine(BrizelQor.Info());
            // Dispose, at the end of the block, closes the board, which resets it.
            using (var board = new Board(0)) {
                Console.WriteLine("time-us: set 300, reads back {0}",
                                  board.Set(BrizelQor.IOCTL_TIME_US, 300));
                board.Set(BrizelQor.IOCTL_EVENT_ENABLE, BrizelQor.WaitBoardChannel(0));
                Console.WriteLine("event enable: 0x{0:X7}",
                                  board.Get(BrizelQor.IOCTL_EVENT_ENABLE));
                WaitResult ended = board.Wait(0, BrizelQor.WaitBoardChannel(0), 10000);
                Console.WriteLine("wait for channel 0: {0}", ended);
                return ended.Ending == WaitEnding.Done ? 0 : 1;
            }
        } catch (Exception e) when (e is BrizelException || e is DllNotFoundException
                                    || e is BadImageFormatException) {
            // A refusal, or a library missing or of the other bitness: the message says which.
            Console.Error.WriteLine(e.Message);
            return 1;
        }
    }
}
