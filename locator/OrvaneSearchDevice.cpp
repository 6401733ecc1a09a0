// The OrvaneSearchDevice library: its object map (the one class), its registry script and its
// entry points.
#include "locator/TesmarSearchDeviceCtrl.h"
#include "locator/guids.h"

namespace {

// A macro and not a constant, because the script is built by joining adjacent string literals: the
// raw string is closed, the macro's text is inserted and a new raw string is opened. With ".1"
// appended it gives the versioned program id, to which CurVer points.
#define LOCATOR_PROGID "TesmarSearchDevice.TesmarSearchDeviceCtrl"

// Registry script 103.
const char kTesmarSearchDeviceCtrlRgs[] = R"(HKCR
{
	)" LOCATOR_PROGID R"(.1 = s 'TesmarSearchDeviceCtrl Class'
	{
		CLSID = s ')" LOCATOR_CLSID_TEXT R"('
	}
	)" LOCATOR_PROGID R"( = s 'TesmarSearchDeviceCtrl Class'
	{
		CLSID = s ')" LOCATOR_CLSID_TEXT R"('
		CurVer = s ')" LOCATOR_PROGID R"(.1'
	}
	NoRemove CLSID
	{
		ForceRemove )" LOCATOR_CLSID_TEXT R"( = s 'TesmarSearchDeviceCtrl Class'
		{
			ProgID = s ')" LOCATOR_PROGID R"(.1'
			VersionIndependentProgID = s ')" LOCATOR_PROGID R"('
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
			ForceRemove 'Control'
			ForceRemove 'Insertable'
			ForceRemove 'ToolboxBitmap32' = s '%MODULE%, 102'
			'MiscStatus' = s '0'
			{
			    '1' = s '132497'
			}
			'TypeLib' = s ')" LOCATOR_LIBID_TEXT R"('
			'Version' = s '1.0'
		}
	}
}
)";

}  // namespace

// Ties the class id to the class and its script. The script spells the id through
// LOCATOR_CLSID_TEXT, which must name the same class.
VANTREL_COM_MODULE(kTesmarSearchDeviceLib,
                   VANTREL_COM_OBJECT(CLSID_TesmarSearchDeviceCtrl, TesmarSearchDeviceCtrl,
                                      kTesmarSearchDeviceCtrlRgs))
