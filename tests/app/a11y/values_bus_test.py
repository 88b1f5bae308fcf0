"""What only the accessibility bus shows of values and sheets, read as a screen reader on Linux reads them: Qt's bridge
hands on no chosen item of a drop-down (no value, no selection), so the shown item is its description and its
list's item reads selected, with the closed list off screen; a slider's value and description are the number and
text its row shows, not its raw position (the wah sheet's percent too); a sheet is named by its title, its rows
are buttons."""
import os
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y_bus import BusTestCase, bus_test_main  # noqa: E402

SETTINGS_DROP_DOWNS = ('Audio Input', 'Audio Output', 'Canal de entrada')


class ValuesOnTheBus(BusTestCase):
    def click(self, name, role=None):
        """A player's click on the accessible's centre."""
        x, y = self.bus.find(name, role).centre
        subprocess.run(['xdotool', 'mousemove', str(x), str(y), 'click', '1'], check=True, timeout=10,
                       stdout=subprocess.DEVNULL)

    @staticmethod
    def under(read, node, showing=True):
        """What lies under `node` in `read` (the app's nodes, hidden ones too), on screen only with `showing`."""
        at = next(i for i, n in enumerate(read) if n.address == node.address)
        found = []
        for n in read[at + 1:]:
            if n.depth <= node.depth:
                break
            if n.showing or not showing:
                found.append(n)
        return found

    @staticmethod
    def one(read, name, role):
        found = [n for n in read if n.showing and n.name == name and n.role == role]
        if len(found) != 1:
            raise AssertionError('%d %s named "%s"' % (len(found), role, name))
        return found[0]

    def closed_list_reads_its_chosen_item(self, read, name):
        box = self.one(read, name, 'combo box')
        items = [n for n in self.under(read, box, showing=False) if n.role == 'list item']
        self.assertTrue(items, '%s has no list on the bus:\n%s' % (name, self.bus.dump(showing=False)))
        chosen = [n for n in items if 'selected' in n.states]
        self.assertEqual(len(chosen), 1, '%s: selected items %s' % (name, chosen))
        self.assertTrue(box.description, '%s says no chosen item' % name)
        self.assertEqual(box.description, chosen[0].name)
        # Closed: none of its items is on screen.
        self.assertEqual([n for n in items if 'showing' in n.states or n.showing], [])
        return box, items

    def test_1_a_drop_down_says_its_chosen_item(self):
        self.click('Ajustes')
        self.bus.wait_for('Audio Input', role='combo box')
        read = self.bus.nodes(showing=False)
        for name in SETTINGS_DROP_DOWNS:
            with self.subTest(name=name):
                self.closed_list_reads_its_chosen_item(read, name)
        # Chosen by its item's action, as a screen reader chooses: the box says the new one.
        box, items = self.closed_list_reads_its_chosen_item(read, 'Canal de entrada')
        other = next(n for n in items if 'selected' not in n.states)
        other.do('Press')
        self.bus.wait_until(lambda: self.bus.read(box).description == other.name, what='the new item said')
        box, _ = self.closed_list_reads_its_chosen_item(self.bus.nodes(showing=False), 'Canal de entrada')
        self.assertEqual(box.name, 'Canal de entrada')

    def test_2_a_slider_reads_the_number_and_text_its_row_shows(self):
        self.click('Live')
        self.bus.wait_for('EDIT').do('Press')
        self.bus.wait_for('LIVE SETUP')
        self.bus.do('AMPLIFIER', 'Press', role='push button')
        self.bus.wait_for('BASS', role='slider')
        read = self.bus.nodes()
        for name in ('BASS', 'MID', 'TREBLE'):
            with self.subTest(name=name):
                slider = self.one(read, name, 'slider')
                self.assertEqual(slider.value[1:], (-12.0, 12.0))
                self.assertTrue(slider.description.endswith('dB'), slider.line())
                # Within one of its 1000 steps: the row rounds what it shows.
                self.assertAlmostEqual(float(slider.description[:-2]), slider.value[0], delta=0.025)
                # The text beside it, as the page shows it.
                beside = [n for n in read if n.role == 'label' and n.name == slider.description
                          and abs(n.centre[1] - slider.centre[1]) < 4]
                self.assertEqual(len(beside), 1, self.bus.dump())

    def test_3_a_sheet_is_named_by_its_title_and_its_rows_are_buttons(self):
        for opener, role, title, row in (('MY PRESETS', 'push button', 'MY PRESETS', 'TAVRIX K1'),
                                         ('AMP TAVRIX 57 CLEAN', 'push button', 'AMPLIFIER / NAM', None)):
            with self.subTest(title=title):
                self.bus.do(opener, 'Press', role=role)
                sheet = self.bus.wait_for(title, role='dialog')
                inside = self.under(self.bus.nodes(showing=False), sheet)
                rows = [n for n in inside if n.role == 'push button' and 'Press' in n.actions
                        and not n.name.startswith('Excluir')]
                self.assertGreater(len(rows), 2, self.bus.dump())
                if row:
                    self.assertIn(row, [n.name for n in rows])
                self.assertEqual([n for n in inside if n.role == 'frame'], [], self.bus.dump())
                self.bus.keys('Escape')
                self.bus.wait_until(lambda: not self.bus.find_all(title, role='dialog'), what='the sheet closed')

    def test_4_the_phasers_sliders_read_hz_and_percent(self):
        self.bus.do('Voltar', 'Press')
        self.bus.wait_for('PHASER', role='push button').do('Press')
        self.bus.wait_for('PHASER', role='dialog')
        self.bus.wait_for('VELOCIDADE', role='slider')
        read = self.bus.nodes()
        for name, unit, low, high in (('VELOCIDADE', ' Hz', 0.05, 10.0), ('PROFUNDIDADE', '%', 0.0, 100.0)):
            with self.subTest(name=name):
                slider = self.one(read, name, 'slider')
                self.assertIn(unit, slider.description, slider.line())
                self.assertAlmostEqual(slider.value[1], low, delta=0.01)
                self.assertAlmostEqual(slider.value[2], high, delta=0.01)
                shown = float(slider.description.split(unit)[0])
                self.assertAlmostEqual(shown, slider.value[0], delta=0.051)
        self.bus.keys('Escape')
        self.bus.wait_until(lambda: not self.bus.find_all('PHASER', role='dialog'), what='the phaser sheet closed')

    def test_5_the_wah_sheets_sliders_read_the_percent_they_show(self):
        self.bus.wait_for('WAH').do('Press')
        self.bus.wait_for('PEDAL NA TELA', role='slider')
        read = self.bus.nodes()
        for name in ('PEDAL NA TELA', 'SEM PEDAL'):
            with self.subTest(name=name):
                slider = self.one(read, name, 'slider')
                self.assertEqual(slider.value[1:], (0.0, 100.0), slider.line())
                self.assertTrue(slider.description.endswith('%'), slider.line())
                # The row shows it to a whole percent.
                self.assertAlmostEqual(float(slider.description[:-1]), slider.value[0], delta=0.5)
                beside = [n for n in read if n.role == 'label' and n.name == slider.description
                          and abs(n.centre[1] - slider.centre[1]) < 4]
                self.assertEqual(len(beside), 1, self.bus.dump())
        self.bus.keys('Escape')
        self.bus.wait_until(lambda: not self.bus.find_all('PEDAL NA TELA', role='slider'), what='the wah sheet closed')


if __name__ == '__main__':
    bus_test_main()
