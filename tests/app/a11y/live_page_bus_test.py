"""The Live page as a screen reader on Linux finds it on the accessibility bus: its controls named as the
page shows them, a press that opens a sheet, and Escape that closes it again."""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y_bus import BusTestCase, bus_test_main  # noqa: E402

LIVE_PAGE_BUTTONS = ('Biblioteca de músicas', 'MIDI', 'Presets das músicas', 'AFINADOR', 'FACTORY', 'LIMPO',
                     'DERO 80', 'WAH', 'PHASER', 'MORPH', 'EDIT', 'Lead Melodico, preset 1')
NAVIGATION_ENTRIES = ('Live', 'Studio', 'Perfil', 'Ajustes')
MIDI_SHEET = 'MIDI / PEDAL DE EXPRESSÃO'


class LivePageOnTheBus(BusTestCase):
    def test_1_every_control_is_read_by_its_name(self):
        self.bus.wait_for('EDIT')
        shown = self.bus.nodes()
        for name in LIVE_PAGE_BUTTONS + NAVIGATION_ENTRIES:
            with self.subTest(name=name):
                read = [n for n in shown if n.name == name]
                self.assertEqual(len(read), 1, self.bus.dump())
        for name in LIVE_PAGE_BUTTONS:
            with self.subTest(name=name):
                button = next(n for n in shown if n.name == name)
                self.assertEqual(button.role, 'push button')
                self.assertIn('Press', button.actions)

    def test_2_a_press_opens_a_sheet_and_escape_closes_it(self):
        self.bus.do('MIDI', 'Press')
        self.bus.wait_for(MIDI_SHEET, role='dialog')
        self.bus.keys('Escape')
        self.bus.wait_until(lambda: not self.bus.find_all(MIDI_SHEET, role='dialog'), what='the MIDI sheet closed')
        self.bus.find('EDIT', role='push button')


if __name__ == '__main__':
    bus_test_main()
