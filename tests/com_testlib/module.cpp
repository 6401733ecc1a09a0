// Object map, registry script and entry points of the test control library.
#include "tests/com_testlib/TestCtrl.h"

namespace {

const char kTestCtrlRgs[] = R"(HKCR
{
	VantrelTest.TestCtrl.1 = s 'TestCtrl Class'
	{
		CLSID = s '{6F1C2A10-3B4D-4E5F-8A9B-0C1D2E3F4A5B}'
	}
	VantrelTest.TestCtrl = s 'TestCtrl Class'
	{
		CLSID = s '{6F1C2A10-3B4D-4E5F-8A9B-0C1D2E3F4A5B}'
		CurVer = s 'VantrelTest.TestCtrl.1'
	}
	NoRemove CLSID
	{
		ForceRemove {6F1C2A10-3B4D-4E5F-8A9B-0C1D2E3F4A5B} = s 'TestCtrl Class'
		{
			ProgID = s 'VantrelTest.TestCtrl.1'
			VersionIndependentProgID = s 'VantrelTest.TestCtrl'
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
			'TypeLib' = s '{6F1C2A13-3B4D-4E5F-8A9B-0C1D2E3F4A5B}'
			'Version' = s '1.0'
		}
	}
}
)";

}  // namespace

VANTREL_COM_MODULE(kTestCtrlLib, VANTREL_COM_OBJECT(CLSID_TestCtrl, CTestCtrl, kTestCtrlRgs))
