// Object map, registry script and entry points of the test control library.
#include "tests/com_testlib/TestCtrl.h"

namespace {

// The raw string is broken up to splice in the id and ProgID literals, so one script serves both
// builds. NoRemove keeps the shared CLSID key when the class is unregistered.
const char kTestCtrlRgs[] = R"(HKCR
{
	)" COMTEST_PROGID R"(.1 = s 'TestCtrl Class'
	{
		CLSID = s ')" COMTEST_GUID(0) R"('
	}
	)" COMTEST_PROGID R"( = s 'TestCtrl Class'
	{
		CLSID = s ')" COMTEST_GUID(0) R"('
		CurVer = s ')" COMTEST_PROGID R"(.1'
	}
	NoRemove CLSID
	{
		ForceRemove )" COMTEST_GUID(0) R"( = s 'TestCtrl Class'
		{
			ProgID = s ')" COMTEST_PROGID R"(.1'
			VersionIndependentProgID = s ')" COMTEST_PROGID R"('
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
			ForceRemove 'Control'
			'MiscStatus' = s '0'
			{
			    '1' = s '131473'
			}
			'TypeLib' = s ')" COMTEST_GUID(3) R"('
			'Version' = s '1.0'
		}
	}
}
)";

}  // namespace

// Ties the class id to its class and script; the id must equal the one in kTestCtrlClass.
VANTREL_COM_MODULE(kTestCtrlLib, VANTREL_COM_OBJECT(CLSID_TestCtrl, CTestCtrl, kTestCtrlRgs))
